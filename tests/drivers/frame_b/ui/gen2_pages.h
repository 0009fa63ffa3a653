// The fixture of the second-generation drivers' page tests: the kit's panel
// fixture (tests/drivers/kit/panel_fixture.h) with a device of the driver
// and its signals, created before each test. Include it after the device
// headers: it brings Qt, whose "signals" keyword would clash with the device
// context.
#pragma once

#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"

namespace gen2ui {

using drvtest::Boxes;

template <DriverCreateFn NewDevice>
class PagesTest : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        Create(NewDevice);
    }
};

}  // namespace gen2ui
