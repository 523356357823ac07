// Hands an application's text to OpenSSL's configuration reader, without that reader's ways out to the
// process's environment and files. The text may well come from whoever asks the application for a request.
#pragma once

#include <openssl/conf.h>

#include <string_view>

#include "core/openssl_ptr.h"

namespace quorlet {

using ConfPtr = OpenSslPtr<CONF, NCONF_free>;

inline constexpr char kExtensionsSection[] = "req_extensions";
inline constexpr char kAttributesSection[] = "req_attributes";

// A configuration with "key=value" in `section`. CKR_ARGUMENTS_BAD for text that does not load, and for text
// that uses the ENV section, .include, .pragma, or a file as the policy of a proxyCertInfo.
ConfPtr loadRequestConf(std::string_view section, std::string_view key, std::string_view value);

}  // namespace quorlet
