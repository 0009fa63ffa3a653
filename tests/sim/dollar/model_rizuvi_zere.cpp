// RIZUVI_ZERE, the column-wash pump built for another firm, on the "#" line
// of SOLKA (model_solka.cpp, whose state it shares): 19200 8N1, LF. Two
// models: 10 (model 0, "#HWr" says 1) and 10P (model 1, "#HWr" says 2) with
// pressure limits and a pressure reading; flow in 0.01 ml/min (0..10.00).
// Its pressure follows the flow (resistance: 0.1 MPa per ml/min); the limits
// are in 0.1 MPa (low 0..399, high 0..400). The 10 refuses the pressure
// commands ("PArERR", "PLwERR"). Text hw (empty: from the model).
#include "sim/dollar/dollar_models.h"

namespace vsim {

namespace {

bool WithPressure(const DollarCall& c) { return c.Int("model") == 1; }

DollarHandler Pressure(DollarHandler handle) {
    return [handle](DollarCall& c) -> DollarReply {
        return WithPressure(c) ? handle(c) : dollar::HashReply(c, "ERR");
    };
}

}  // namespace

DollarModel RizuviZereModel() {
    DollarModel m = dollar::HashPump(
        "RIZUVI_ZERE", [](const DollarCall&) { return std::string("RIZUVIZERE"); },
        [](const DollarCall&) { return 0L; }, [](const DollarCall&) { return 1000L; });
    m.texts = {{"model_text", ""}, {"hw", ""}, {"sw", "2.5"}, {"sn", "0815"}};
    for (auto& [name, value] : m.values) {
        if (name == "flow") value = 100;
        if (name == "resistance") value = 20;
        if (name == "high") value = 400;
    }
    auto low = [](const DollarCall&) { return 0L; };
    m.commands.push_back({"#PLr", "", Pressure(dollar::HashRead("low", "%03ld"))});
    m.commands.push_back({"#PHr", "", Pressure(dollar::HashRead("high", "%03ld"))});
    m.commands.push_back({"#PLw", "*", Pressure(dollar::HashNumber("low", 3, low, [](const DollarCall&) { return 399L; }))});
    m.commands.push_back({"#PHw", "*", Pressure(dollar::HashNumber("high", 3, low, [](const DollarCall&) { return 400L; }))});
    m.commands.push_back({"#PAr", "", Pressure(dollar::HashRead("pressure", "%03ld"))});
    // The hardware field tells the models apart.
    for (DollarCommand& c : m.commands)
        if (c.head == "#HWr")
            c.handler = [](DollarCall& call) -> DollarReply {
                if (!call.Text("hw").empty()) return dollar::HashReply(call, call.Text("hw"));
                return dollar::HashReply(call, WithPressure(call) ? "2" : "1");
            };
    return m;
}

}  // namespace vsim
