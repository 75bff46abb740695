/*
 * Serves the API browser from bytes linked into the executable, so no file is read while a request
 * is handled. The handler looks up the request path in a fixed table by exact name, after treating
 * "/" as the index page and answering "/doc.json" from Document(). The content type follows from
 * the name's ending.
 */
#include "docs/browser.h"

#include <array>
#include <string_view>
#include <utility>

// The browser's files, assembled in by CMake (docs/CMakeLists.txt).
extern "C" {
// Each pair marks the first byte of a file and the position just past its last one. C linkage
// keeps the names unmangled, so they match the assembled symbols.
extern const char docs_ui_index_html[], docs_ui_index_html_end[];
extern const char docs_ui_index_css[], docs_ui_index_css_end[];
extern const char docs_ui_swagger_ui_css[], docs_ui_swagger_ui_css_end[];
extern const char docs_ui_swagger_ui_css_map[], docs_ui_swagger_ui_css_map_end[];
extern const char docs_ui_swagger_ui_bundle_js[], docs_ui_swagger_ui_bundle_js_end[];
extern const char docs_ui_swagger_ui_standalone_preset_js[],
    docs_ui_swagger_ui_standalone_preset_js_end[];
extern const char docs_ui_swagger_initializer_js[], docs_ui_swagger_initializer_js_end[];
extern const char docs_ui_favicon_16x16_png[], docs_ui_favicon_16x16_png_end[];
extern const char docs_ui_favicon_32x32_png[], docs_ui_favicon_32x32_png_end[];
extern const char docs_ui_oauth2_redirect_html[], docs_ui_oauth2_redirect_html_end[];
extern const char docs_ui_oauth2_redirect_js[], docs_ui_oauth2_redirect_js_end[];
}

namespace docs {
namespace {

// Holds two pointers rather than a size: the distance between separate symbols is not known until
// linking, so a constexpr table could not store it.
struct Asset {
  std::string_view name;
  const char* begin;
  const char* end;
};

// A file is reachable only if it is listed here, under the exact name used in the URL.
constexpr std::array kAssets{
    Asset{"index.html", docs_ui_index_html, docs_ui_index_html_end},
    Asset{"index.css", docs_ui_index_css, docs_ui_index_css_end},
    Asset{"swagger-ui.css", docs_ui_swagger_ui_css, docs_ui_swagger_ui_css_end},
    Asset{"swagger-ui.css.map", docs_ui_swagger_ui_css_map, docs_ui_swagger_ui_css_map_end},
    Asset{"swagger-ui-bundle.js", docs_ui_swagger_ui_bundle_js, docs_ui_swagger_ui_bundle_js_end},
    Asset{"swagger-ui-standalone-preset.js", docs_ui_swagger_ui_standalone_preset_js,
          docs_ui_swagger_ui_standalone_preset_js_end},
    Asset{"swagger-initializer.js", docs_ui_swagger_initializer_js,
          docs_ui_swagger_initializer_js_end},
    Asset{"favicon-16x16.png", docs_ui_favicon_16x16_png, docs_ui_favicon_16x16_png_end},
    Asset{"favicon-32x32.png", docs_ui_favicon_32x32_png, docs_ui_favicon_32x32_png_end},
    Asset{"oauth2-redirect.html", docs_ui_oauth2_redirect_html, docs_ui_oauth2_redirect_html_end},
    Asset{"oauth2-redirect.js", docs_ui_oauth2_redirect_js, docs_ui_oauth2_redirect_js_end},
};

// Looks at the ending only, so "swagger-ui.css.map" counts as .map and gets the JSON type. No
// extension listed is the ending of another, so their order does not matter.
std::string_view ContentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},        {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},    {".png", "image/png"},
      {".json", "application/json; charset=utf-8"}, {".map", "application/json; charset=utf-8"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

lib::http::HandlerFunc NewBrowserHandler() {
  return [](lib::http::Context& c) {
    std::string_view path = c.Param("any");
    // Only the path changes here; the page itself is found in the table below.
    if (path == "/") path = "/index.html";
    if (path == "/doc.json") {
      c.Data(200, ContentType(path), Document());
      return;
    }
    if (path.starts_with('/')) {
      // Just one slash is dropped: "//index.html" is looked up as "/index.html", matches no name
      // and gets the 404.
      const std::string_view name = path.substr(1);
      for (const Asset& asset : kAssets) {
        if (asset.name == name) {
          // The length comes from the two markers, because images can contain zero bytes.
          c.Data(200, ContentType(name),
                 std::string_view(asset.begin, static_cast<std::size_t>(asset.end - asset.begin)));
          return;
        }
      }
    }
    c.String(404, "404 page not found");
  };
}

}  // namespace docs
