/*
 * Wrap stacks a new context level over a shared, immutable cause, so wrapping never copies the
 * chain below; what() and Is() both walk that chain from the top down to the leaf.
 */
#include "internal/platform/error.hpp"

namespace tarnwig::platform {

Error::Error(std::string message, std::string code) : message_(std::move(message)), code_(std::move(code)) {}

Error Error::Wrap(std::string context, Error cause, std::string code) {
  Error e(std::move(context), std::move(code));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::what() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    // A level with an empty message adds no separator, so Wrap("", e).what() equals e.what().
    if (!out.empty() && !c->message_.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::Is(std::string_view code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // An empty code never matches, so Is("") is always false.
    if (!e->code_.empty() && e->code_ == code) return true;
  }
  return false;
}

}  // namespace tarnwig::platform
