// The scope guard shared by the model's XML file readers and writers
// (method.cpp, sequence.cpp). Not part of any component's interface.
#pragma once

#include "foundation/xml.h"

namespace model_xml {

// Frees a parsed or built document however the load or save ends.
struct ParsedDocument {
    XmlDocument doc{};
    ~ParsedDocument() { XML_FreeElements(&doc); }
};

}  // namespace model_xml
