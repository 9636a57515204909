#pragma once
// Masking of credentials in log text (the rules are listed in zlog.h).

#include <string>
#include <string_view>

namespace zlog {

// The text with every secret value replaced by "***".
std::string mask_secrets(std::string text);

// False when `text` names none of what marks a secret (cookie,
// authorization, token, passw, pwd, in any case): mask_secrets would give
// it back unchanged. One pass, nothing allocated.
bool may_hold_secrets(std::string_view text);

}  // namespace zlog
