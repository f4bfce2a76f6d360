// Escaping and the space rule against a byte-by-byte reference.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "fuzz_oracles.h"
#include "xml/text_escape.h"

using namespace tabweave;
using namespace tabweave::fuzz;

namespace {

void check_one(std::string_view text) {
  const std::string want = reference_escape(text);

  // Appending behind existing bytes, from an empty buffer and from one with
  // almost no free space, so both growth paths run.
  ByteBuffer fresh;
  escape_text_into(fresh, text);
  expect(fresh.view() == want, "escape_text_into differs from the reference", text);

  ByteBuffer tight(8);
  tight.append("<t>", 3);
  escape_text_into(tight, text);
  expect(tight.view().substr(0, 3) == "<t>" && tight.view().substr(3) == want,
         "escape_text_into behind a prefix differs", text);

  // The raw form writes into exactly the documented worst-case room.
  std::vector<char> raw(ESCAPE_MAX_EXPANSION * text.size() + 1);
  const size_t n = escape_text_raw(raw.data(), text);
  expect(std::string_view(raw.data(), n) == want, "escape_text_raw differs", text);

  expect(needs_space_preserve(text) == reference_space_preserve(text),
         "needs_space_preserve differs", text);

  // Escaped valid UTF-8 is character data that an XML parser takes back as
  // the text less the removed bytes, with protected underscores, and a
  // spreadsheet reader as the text less the removed bytes.
  if (is_valid_utf8(text)) {
    const std::string doc = "<t>" + want + "</t>";
    XmlElement root;
    const std::string err = XmlParser(doc, true).document(&root);
    expect(err.empty(), "escaped text is not well-formed: " + err, text);
    expect(root.text == reference_unescaped(text), "escaped text reads back differently", text);
    expect(spreadsheet_decode(root.text) == reference_kept(text),
           "escaped text decodes to other text", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_one(text);
  // Texts longer than 4,096 bytes take the run-by-run path: repeat the input.
  if (size > 0 && (data[0] & 1) != 0) {
    std::string longer;
    while (longer.size() <= 4096 + data[0]) longer.append(text);
    check_one(longer);
  }
  return 0;
}
