// The state of a metafile DC: the libEMF DC it forwards to and the libEMF
// objects made for what is selected. Private to platform/gui.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/plt_files.h"
#include "platform/gui/emf_bridge.h"

namespace plt_gdi {

struct EmfWriter {
    FILE* file = nullptr;
    plt_emf_bridge::Handle dc = 0;
    bool inMemory = false;  // file is a temporary file
    // A picture for a named file is written into the replacement's
    // temporary file (file), which takes the name only when whole.
    PltReplaceFile target;
    // libEMF objects we made for the current pen, brush and font (0: a stock one).
    plt_emf_bridge::Handle pen = 0, brush = 0, font = 0;
    bool closed = false;
    ~EmfWriter();
};

}  // namespace plt_gdi

struct HDC__;
HDC__* PLT_NewMetafileDc(std::unique_ptr<plt_gdi::EmfWriter> writer);
