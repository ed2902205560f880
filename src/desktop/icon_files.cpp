// Writes the icon's PNG forms as an icon theme lays them out: <dir>/hicolor/<n>x<n>/apps/corvane.png.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "desktop/icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (int n : {16, 32, 48, 128}) {
    const std::string px = std::to_string(n);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "hicolor" / (px + "x" + px) / "apps";
    corvane::Status st = corvane::core::makeDirs(dir);
    if (st.ok()) st = corvane::core::writeFileAtomic(dir / "corvane.png", corvane::desktop::makePNG(n), 0644, ".tmp");
    if (!st.ok()) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
