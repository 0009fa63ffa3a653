#include "sim/ccd/ccd_models.h"

namespace vsim::ccd {

std::vector<std::string> FrameModelNames() { return {}; }
bool FrameModel(std::string_view, CcdModel&) { return false; }

}  // namespace vsim::ccd
