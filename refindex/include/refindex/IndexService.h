#pragma once
// The index service's answers, without the HTTP around them: a service name, the request's
// security context and body in, a status and a JSON body out. Immutable once made, so that the
// server's threads share one instance. docs/REFERENCE_SERVICE.md states what each service answers.
#include <memory>
#include <string>
#include <string_view>

#include "refindex/AnswerStream.h"
#include "refindex/ProductStructure.h"

namespace refindex {

struct ServiceAnswer {
  int status = 200;
  std::string body;  // JSON
};

struct StreamedAnswer {
  int status = 200;
  std::unique_ptr<AnswerStream> body;  // JSON
};

class IndexService {
public:
  explicit IndexService(std::shared_ptr<const ProductStructure> structure);

  // service: the part of the address after "/qvservlet/", for example "progressiveexpand/v2".
  // Never throws: bad input is a 400, exhausted memory a 503.
  ServiceAnswer Answer(std::string_view service, std::string_view securityContext,
                       std::string_view body) const;

  // The same answer, its body written as its pieces are asked for: the request is read and the
  // selection made before Respond returns, the body's text is written by the stream. The stream
  // holds all it needs (it may outlive this service) and may be written on any one thread at a
  // time. Never throws; the stream's WriteSome may, when memory runs out (see AnswerStream).
  StreamedAnswer Respond(std::string_view service, std::string_view securityContext,
                         std::string_view body) const;

  const ProductStructure& Structure() const noexcept { return *structure_; }

private:
  StreamedAnswer Expand(std::string_view securityContext, std::string_view body) const;
  ServiceAnswer Fetch(std::string_view securityContext, std::string_view body) const;
  ServiceAnswer IndexingDate(std::string_view body) const;

  std::shared_ptr<const ProductStructure> structure_;
};

}  // namespace refindex
