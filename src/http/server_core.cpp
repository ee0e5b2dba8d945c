/*
 * Translates the server's options into the limits of the answer budget that its connections share.
 */
#include "http/server_core.hpp"

#include "http/freed_memory.hpp"

namespace ornika {

std::shared_ptr<AnswerBudget> NewAnswerBudget(const ServerOptions& o) {
  AnswerBudget::Options options;
  options.totalBytes = o.answerBudgetBytes;
  options.perConnectionBytes = o.answerBudgetPerConnectionBytes;
  options.maxWait = o.answerBudgetWait;
  // Captures nothing of the core, which the shared budget may outlive.
  options.returnMemory = ReturnFreedMemory;
  return AnswerBudget::New(std::move(options));
}

}  // namespace ornika
