#include "sim/ccd/ccd_models.h"

namespace vsim::ccd {

std::vector<std::string> VrelmModelNames() { return {}; }
bool VrelmModel(std::string_view, CcdModel&) { return false; }

}  // namespace vsim::ccd
