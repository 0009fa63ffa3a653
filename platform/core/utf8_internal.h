// UTF-8 encoding shared by the platform's own sources. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>

namespace plt_utf8 {

// Appends c as UTF-8 (one to four bytes) without judging whether it is a
// valid scalar value; callers that must refuse or replace one check first.
void AppendUtf8(std::string& out, uint32_t c);

}  // namespace plt_utf8
