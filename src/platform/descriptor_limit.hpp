#pragma once
// How many descriptors the process may hold. Every connection and every exchange with a channel costs one, and
// the usual soft limit (1024) is far below what the system allows the process (the hard limit).

namespace corvane::platform {

// Raises the soft descriptor limit to the hard one. Call once at start; a failure leaves the limit as it was.
void raiseDescriptorLimit();

}  // namespace corvane::platform
