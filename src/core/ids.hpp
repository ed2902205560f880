#pragma once
// Identifiers of records and the access key clients present.

#include <string>

namespace corvane::core {

// 12 lower-case hexadecimal digits from 6 random bytes.
std::string NewID();

// "cv-" and 40 characters of [0-9a-zA-Z] drawn without modulo bias; empty text when no random bytes were had.
std::string NewAccessKey();

}  // namespace corvane::core
