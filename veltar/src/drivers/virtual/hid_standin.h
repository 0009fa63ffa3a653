// The program's own stand-in for the USB-HID starter and marker, for trying
// the station without the unit: on the platform's simulated HID backend
// (VELTAR_HID=sim) it plugs in one unit with the real unit's identity and
// sends its measurement reports every 10 ms from a thread of its own: both
// digital inputs off and the analog input wandering gently around 300 mV,
// below the comparator's default thresholds, so that it starts nothing by
// itself. Nothing on the real backend: a USB link cannot be simulated from
// outside the program.
#pragma once

// With VELTAR_HID=sim: plugs the unit in (once; later calls do nothing) and
// answers true. Otherwise false, and nothing is plugged in.
bool B30H_StartStandIn();
// Unplugs the unit and ends its thread; nothing when none was started.
void B30H_StopStandIn();
