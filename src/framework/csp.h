// The content security policy as sent with the page: the configured
// directives plus, in script-src, the hashes of the page's own inline script
// bodies and a nonce for each script the framework injects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/config.h"

namespace lumisk::framework {

// "'sha256-BASE64'" of a script body.
std::string sha256_source(std::string_view script_body);

// The hash sources of every <script> element of `html` (an element with only
// a src has an empty body, whose hash is listed too).
std::vector<std::string> script_hash_sources(std::string_view html);

// A fresh random nonce (base64 of 16 random bytes).
std::string make_nonce();

std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<std::string>& script_hashes,
                      const std::vector<std::string>& nonces);

}  // namespace lumisk::framework
