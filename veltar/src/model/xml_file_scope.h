// Scope guards shared by the model's XML file readers and writers
// (method.cpp, sequence.cpp). Not part of any component's interface.
#pragma once

#include <string>

#include "foundation/numbers.h"
#include "foundation/xml.h"

namespace model_xml {

// Switches the calling thread to the "C" numeric locale and restores the
// previous one when it goes: the runner loads methods and sequences on its
// own thread while the user-interface thread may run under the user's locale.
class CNumericLocale {
public:
    CNumericLocale() {
        if (const char* saved = UTL_SetNumericLocale("C")) saved_ = saved;
    }
    ~CNumericLocale() {
        if (!saved_.empty()) UTL_SetNumericLocale(saved_.c_str());
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    std::string saved_;
};

// Frees a parsed or built document however the load or save ends.
struct ParsedDocument {
    XmlDocument doc{};
    ~ParsedDocument() { XML_FreeElements(&doc); }
};

}  // namespace model_xml
