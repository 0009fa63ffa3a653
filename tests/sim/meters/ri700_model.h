// The refractive-index detectors RI-700II and RI-700LA on the line engine
// (dollar_sim.h): 38400 8N1, or TCP behind the maker's network module
// (vsim::HashSim(Ri700Model()).ServeTcp). Commands begin with "/" and end
// with CR; replies end with CR LF. A query's reply repeats the query
// without "/", then "t" and the value; a setting's reply is "OK_" and the
// command without "/". A command it does not know: "ERR".
//
//   /is?    "is?t" + the signal in thousandths of a mV
//   /dtid?  "dtid?t" + model (5, "RI700"), 2, 3 and 3 characters (text dtid;
//           empty: no answer at all, as an older unit)
//   /zs     autozero ("OK_zs"): the signal counts from the present value
//   /t? /t1 /t0   heat;  /a? /a1 /a0  purge
//   /p? /pN       polarity (1 positive, 0 negative; any other N: positive)
//   /es?    "es?t" + the error code (0 none, 1 signal over, 2 temperature)
//
// State: signal_mv, zero_mv, heat, purge, polarity, error, autozeros.
// Text: dtid.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Ri700Model();

}  // namespace vsim::meters
