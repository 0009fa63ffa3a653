// The comma-separated identification reply of the SCPI-speaking meters
// (maker, model, serial, firmware) as their drivers cut it.
#pragma once

#include <string>

struct MeterIdentity {
    std::string model;
    std::string firmware;
    std::string serial;
};

// Model: between the first and the second comma; with one comma, from the
// second character after it; without a comma, defaultModel. Serial and
// firmware: the third and fourth fields, each cut at the next comma or CR,
// "n/a" when the reply has fewer fields.
MeterIdentity MET_SplitIdentity(const char* reply, const char* defaultModel);
