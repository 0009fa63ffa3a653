// The flow-through USB pH monitor on its virtual serial port, on the line
// engine (dollar_sim.h, framing EndOnly): 9600 8N1; commands end with CR,
// every reply line too.
//   PH        "H" + the pH x 100 in four digits ("H0712")
//   A1 / A0   analog output 1400 / 1000 mV: "Analog output: 1400 mV range"
//   S3nnn     the filter: "IIRF:nnn"
//   PLnnnn / PUnnnn  the lower / upper limit x 100: "pH lower limit: 2.50"
//   P3        "CALIBRATION", then the lines "pH 1: 4.00  ADC 1: 1234" and
//             "pH 2: 7.00  ADC 2: 2345"
//   S20       "OK";  U000  "OK"
//   V         "SISW pH Monitor Rev. 1.02" and a second line "(c) SISw"
//   N         "S/N: " + the serial
// Anything else: "?".
//
// State: ph, range1400 (1: 1400 mV), filter, low, high, ph1, ph2, adc1,
// adc2. Texts: firmware, serial.
#pragma once

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel UsbPhModel();

}  // namespace vsim::meters
