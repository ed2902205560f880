#pragma once
// JSON forms of the configuration records.
//
// Writing: keys in the records' table order; keys marked "omitted when empty" are left out when empty.
// Reading: keys match without regard to letter case, unknown keys are ignored, an absent or null key leaves the
// field as it was, and a value of the wrong type is an error naming the key. Reading merges into the record it is
// given, so decoding into a default record yields defaults for absent keys.

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::config {

json::value toJSON(const Config& cfg);
json::value toJSON(const Channel& ch);
json::value toJSON(const ModelRoute& r);
json::value toJSON(const Privacy& p);
json::value toJSON(const PrivacyItem& item);
json::value toJSON(const Resource& r);
json::value toJSON(const Verify& v);
json::value toJSON(const Pricing& p);

Status fromJSON(const json::value& v, Config& cfg);
Status fromJSON(const json::value& v, Channel& ch);
Status fromJSON(const json::value& v, ModelRoute& r);
Status fromJSON(const json::value& v, Privacy& p);
Status fromJSON(const json::value& v, PrivacyItem& item);
Status fromJSON(const json::value& v, Resource& r);
Status fromJSON(const json::value& v, Verify& v_out);
Status fromJSON(const json::value& v, Pricing& p);

}  // namespace corvane::config
