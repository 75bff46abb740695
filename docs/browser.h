#pragma once

// The API browser, mounted as GET /swagger/*any.

#include "docs/docs.h"
#include "lib/http/context.h"

namespace docs {

// Serves the path in the route parameter "any" (with its leading "/"):
//  - "/" and "/index.html": the browser's index page;
//  - "/doc.json": the API document, as "application/json; charset=utf-8";
//  - another asset of the browser: the asset, with a content type chosen by its extension;
//  - anything else: 404 "404 page not found".
lib::http::HandlerFunc NewBrowserHandler();

}  // namespace docs
