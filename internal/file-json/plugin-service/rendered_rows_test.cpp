#include "internal/file-json/plugin-service/rendered_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/file-json/plugin-service/item_row_writer.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {
namespace {

using tools::types::ColumnInfo;

// Shared by the decoding of the test documents and by the rendering.
base::WorkPool pool(2);

const std::vector<ColumnInfo> kColumns = {
    {.Name = "id", .Path = "0"}, {.Name = "text", .Path = "1"}, {.Name = "nested", .Path = "2"}};

// A document of `items` rows, some null, some without members, about 100 bytes each.
JSONScheme Document(std::size_t items) {
  std::string text = R"({"columns":["id","text","nested"],"items":[)";
  for (std::size_t i = 0; i < items; ++i) {
    if (i > 0) text += ",\n";
    // Items 5, 102 and so on are null; items 7, 96 and so on are empty objects.
    if (i % 97 == 5) {
      text += "null";
    } else if (i % 89 == 7) {
      text += "{}";
    } else {
      // The members stand in the reverse of the column order, and the values hold escapes and a
      // number with a trailing zero, so that rows are not mere copies of the items.
      text += R"({"nested":{"b":[1,2.50],"a":"\u00e9"},"text":"row \")" + std::to_string(i) +
              R"(\" of the document","id":)" + std::to_string(i) + "}";
    }
  }
  text += "]}";
  PaddedBuffer buffer;
  buffer.Append(text);
  return DecodeDocument(base::Context::Background(), std::move(buffer), pool).value();
}

// The rows as one thread renders them, each on its own.
std::vector<std::string> RowsOnOneThread(const JSONScheme& document) {
  ItemRowWriter builder(kColumns);
  std::vector<std::string> rows;
  document.ForEachItem([&](std::string_view text, std::size_t at) {
    WrittenText row;
    const std::size_t end =
        builder.WriteRow(text, at, ValueEnd(text, at).value() - at, row).value();
    rows.emplace_back(row.View());
    return std::optional(end);
  });
  return rows;
}

TEST(RenderedRowsTest, WindowsComeOutInDocumentOrderAsOneThreadRendersThem) {
  // A pool of 16 renders as many windows ahead as the document allows.
  base::WorkPool wide(16);
  ASSERT_EQ(RenderedRows::WindowsAhead(wide.Threads(), 1000), RenderedRows::kMostAhead);
  // No items, one window, enough items for several windows on either thread, and for more
  // windows ahead than the least.
  for (const std::size_t items : {0, 3, 40000, 160000}) {
    const JSONScheme document = Document(items);
    if (items == 40000) {
      ASSERT_GT(document.Windows(), 4u);
    }
    if (items == 160000) {
      ASSERT_GT(RenderedRows::WindowsAhead(wide.Threads(), document.Windows()),
                RenderedRows::kLeastAhead);
    }
    RenderedRows rendered(base::Context::Background(), document, kColumns,
                          items == 160000 ? wide : pool);
    std::vector<std::string> rows;
    while (const RenderedRows::Piece* window = rendered.Next().value()) {
      std::string joined;
      for (std::size_t k = 0; k < window->Rows(); ++k) {
        rows.emplace_back(window->Run(k, 1));
        joined += (k > 0 ? "," : "") + rows.back();
      }
      if (window->Rows() > 0) {
        EXPECT_EQ(window->Run(0, window->Rows()), joined);
      }
    }
    EXPECT_EQ(rows, RowsOnOneThread(document)) << items << " items";
    EXPECT_EQ(rendered.Next().value(), nullptr);
  }
}

TEST(RenderedRowsTest, AnEndedContextStopsTheRows) {
  const JSONScheme document = Document(40000);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  {
    RenderedRows rendered(ctx, document, kColumns, pool);
    ASSERT_NE(rendered.Next().value(), nullptr);
    cancel();
    // Windows are left and some may be rendered already, but the context is looked at first.
    EXPECT_EQ(rendered.Next().value(), nullptr);
    // Leaving the scope drops the windows the pool has not begun and waits for the others.
  }
  {
    // With a context that has ended beforehand the constructor still hands windows to the pool,
    // yet no row comes out.
    RenderedRows rendered(ctx, document, kColumns, pool);
    EXPECT_EQ(rendered.Next().value(), nullptr);
  }
}

}  // namespace
}  // namespace internal::file_json::plugin_service
