// docs_dump FILE: writes the service's rendered OpenAPI document to FILE, for the validator.

#include <fmt/core.h>

#include <fstream>

#include "docs/docs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: docs_dump FILE\n");
    return 2;
  }
  const base::Result<std::string> doc = docs::ReadDoc();
  if (!doc) {
    fmt::print(stderr, "docs_dump: {}\n", doc.error().Text());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << *doc;
  out.close();
  if (!out) {
    fmt::print(stderr, "docs_dump: cannot write {}\n", argv[1]);
    return 1;
  }
  return 0;
}
