#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version" || a == "-v" || a == "version") {
      std::puts("tarnwig v6.1.1");
      return 0;
    }
  }
  return 0;
}
