#pragma once

// The API browser, mounted as GET /swagger/*any.

#include <string>

#include "docs/docs.h"
#include "lib/http/context.h"

namespace docs {

// Serves the path in the route parameter "any" (with its leading "/"):
//  - "/" and "/index.html": the browser's index page;
//  - "/doc.json": the document registered as `doc_name`, as "application/json; charset=utf-8",
//    or 500 with a short text when it cannot be produced (the cause is kept as a private error);
//  - another asset of the browser: the asset, with a content type chosen by its extension;
//  - anything else: 404 "404 page not found".
lib::http::HandlerFunc NewBrowserHandler(std::string doc_name = std::string(kInstanceName));

}  // namespace docs
