// The model files' entry points (ccd_sim.cpp puts them into one list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/ccd/ccd_sim.h"

namespace vsim::ccd {

// model_mola.cpp: the MOLA family's boards, the QOZ detector, DUNOK-QOZ.
std::vector<std::string> MolaModelNames();
bool MolaModel(std::string_view name, CcdModel& out);

// model_vrelm.cpp: the VRELM DAD lines and the VRELM-CCD test unit.
std::vector<std::string> VrelmModelNames();
bool VrelmModel(std::string_view name, CcdModel& out);

// model_frames.cpp: the CCD test fixtures with binary frames.
std::vector<std::string> FrameModelNames();
bool FrameModel(std::string_view name, CcdModel& out);

}  // namespace vsim::ccd
