#pragma once

// The OpenAPI 2.0 document of the service's HTTP API, and a registry of documents by name.
//
// The document is a template (docs/swagger.json) compiled into the binary. Its placeholders,
// between "{{" and "}}", are filled from a SwaggerInfo when the document is read:
//   {{.Title}}                  the text, escaped for use inside a JSON string
//   {{ marshal .Schemes }}      the value as JSON: a text as a string, a list as an array
//   {{ member "host" .Host }}   `"host": "<text>",` when the text is not empty, else nothing
//                               (OpenAPI 2.0 has no empty host or base path: absent means
//                               "the serving host" and "/")
// The fields are Title, Description, Version, Host and BasePath (texts) and Schemes (a list).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace docs {

// The name under which the service's document is registered.
inline constexpr std::string_view kInstanceName = "swagger";

// The values of the template's placeholders. The service's document is read with all of them
// empty.
struct SwaggerInfo {
  std::string title;
  std::string description;
  std::string version;
  std::string host;
  std::string base_path;
  std::vector<std::string> schemes;
};

// The document template as compiled in.
std::string_view SwaggerTemplate();

// Fills the placeholders of `tmpl` from `info`. Fails on an unclosed or unknown placeholder.
base::Result<std::string> Render(std::string_view tmpl, const SwaggerInfo& info);

// A registered document: gives its text each time it is read.
using Doc = std::function<base::Result<std::string>()>;

// Registers `doc` under `name`; registering a name twice is a programming fault
// (std::logic_error). At process initialisation the service's document is registered under
// kInstanceName.
void Register(std::string name, Doc doc);

// The text of the document registered under `name`. Fails when no document has that name or
// the document cannot be produced.
base::Result<std::string> ReadDoc(std::string_view name = kInstanceName);

}  // namespace docs
