// VIRKA, the gradient pump in two models, on the SKP5050's gradient line and
// state (model_skp.cpp): 9600 8N1, "$V", "$M", "$J", "$O", "$UV", "$D" and
// the front-panel key bytes. Types: 0 VIRKA 10 (0.01 ml/min steps up to
// 9.99, limits 39.5 and 40.0 MPa), 1 VIRKA 50 (0.1 up to 50.0, 28.0 and
// 28.0), 2 (0.1 up to 100.0, 14.9 and 15.0). Its identification is "$VVIRKA",
// a blank, the model's code ("010", "050"; "100" for type 2), two blanks,
// "V" and the firmware.
#include "sim/dollar/dollar_models.h"

namespace vsim {

DollarModel VirkaModel() {
    return dollar::GradientPumpRows(
        "VIRKA",
        [](const DollarCall& c) {
            static const char* const codes[] = {"010", "050", "100"};
            const long t = c.Int("type");
            return DollarFormat("$VVIRKA %s  V%s", codes[t >= 0 && t <= 2 ? t : 0], c.Text("firmware").c_str());
        },
        "", "3.05", "fch", 100, 400);
}

}  // namespace vsim
