// Text put together in a fixed buffer on the stack, for code that may run in a signal
// handler: no allocation, no lock. What does not fit is left out.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwig::platform {

template <std::size_t N = 64>
class FixedText {
 public:
  FixedText& Add(std::string_view s) {
    for (char c : s) Put(c);
    return *this;
  }
  FixedText& Add(const char* s) { return s ? Add(std::string_view(s)) : *this; }
  // v in decimal, with leading zeros up to `width` digits.
  FixedText& Number(unsigned long v, int width = 0) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 || k < width);
    while (k > 0) Put(digits[--k]);
    return *this;
  }
  std::string_view view() const { return {buf_, n_}; }
  const char* c_str() const { return buf_; }
  std::size_t size() const { return n_; }

 private:
  void Put(char c) {
    if (n_ + 1 < N) buf_[n_++] = c;
    buf_[n_] = '\0';
  }
  char buf_[N] = {};
  std::size_t n_ = 0;
};

}  // namespace tarnwig::platform
