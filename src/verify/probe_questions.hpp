#pragma once
// The questions of a probe run: fixed questions with known answers that a swapped-in cheaper model tends to get
// wrong (counting letters, float traps, multi-step arithmetic), plus the user's own.

#include <random>
#include <string>
#include <vector>

#include "config/records.hpp"

namespace corvane::verify {

struct probeQuestion {
  std::string prompt;
  std::vector<std::string> expected;  // alternatives
  std::string note;                   // category label
};

const std::vector<probeQuestion>& builtinQuestions();

// The built-in questions, then the configured extra ones, shuffled uniformly for each run.
std::vector<probeQuestion> probeQuestions(const config::Config& cfg, std::mt19937_64& rng);

}  // namespace corvane::verify
