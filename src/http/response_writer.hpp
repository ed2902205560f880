#pragma once
// How handlers answer. The model is the classic one of Go and Node: set headers, write the status once, then write
// body pieces. Small answers are sent with a Content-Length; once an answer is flushed or grows past the buffer it
// goes out with chunked encoding, which is how event streams reach the client piece by piece.

#include <string_view>

#include "core/result.hpp"
#include "http/headers.hpp"

namespace corvane::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Headers of the answer; changes after writeHeader have no effect.
  virtual Headers& header() = 0;
  // Sets the status; only the first call counts. A write without it answers 200.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes. An error means the client is gone; later writes fail too.
  virtual Status write(std::string_view data) = 0;
  // Sends everything written so far to the client now.
  virtual Status flush() = 0;
  virtual bool headerWritten() const = 0;
  // Completes the answer now (a small unflushed one still goes out with its length); later writes fail. The server
  // ends every answer this way when the handler returns; a handler calls it itself to finish bookkeeping after the
  // client already has its answer.
  virtual Status end() = 0;
};

}  // namespace corvane::http
