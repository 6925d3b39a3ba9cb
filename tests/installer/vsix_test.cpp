// The extension package carried by the program, read back from its bytes,
// and the packaging script's reproducibility.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "installer/embedded_vsix.h"

namespace tovi::installer::testing {
namespace {

// Unpacks the extension package embedded in the program and compares it with fixed expectations
// and the source tree. Python lists the archive as JSON with each member's content in base64,
// which is decoded here into an Archive that the fixture rebuilds for each of its tests. Those
// tests look members up by name and check order, modes, XML and JSON. The last test leaves the
// embedded bytes aside and runs the packaging script on a small made-up tree, so both Python and
// node must be runnable from the shell.
std::string base64Decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  // Counts the bits held beyond the next whole byte; below zero, more input is needed. For "TWFu",
  // T (19) makes it -2, W (22) makes it 4 with value 19 * 64 + 22 = 1238, and 1238 >> 4 is 77,
  // 'M'. Older bits simply shift out of the unsigned value.
  int bits = -8;
  for (char c : in) {
    auto pos = chars.find(c);
    if (pos == std::string::npos) break;  // padding
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// One archive entry as Python reports it: method is the zip compression number, and data is the
// content after decompression.
struct Member {
  std::string name;
  int method = 0;
  std::string data;
  unsigned mode = 0;  // Unix file type and permissions
};

struct Archive {
  std::vector<Member> members;
  std::size_t commentLength = 0;
};

// Python's zipfile reads the archive: an independent reader, and no zlib
// headers needed here.
Archive readZip(std::span<const unsigned char> bytes) {
  tovi::testing::TempDir dir;
  auto file = dir.write("package.vsix",
                        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto json = dir.path() / "members.json";
  // The Python code sits inside single quotes for the shell, so it may use only double quotes
  // itself. Contents travel as base64 because JSON strings cannot hold arbitrary bytes, and the
  // Unix mode is the upper 16 bits of the external attributes.
  const std::string cmd =
      pythonProgram() +
      " -c 'import base64, json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "json.dump({\"comment\": len(z.comment), \"members\": [{\"name\": i.filename, "
      "\"method\": i.compress_type, \"mode\": i.external_attr >> 16, "
      "\"data\": base64.b64encode(z.read(i)).decode()} "
      "for i in z.infolist()]}, open(sys.argv[2], \"w\"))' '" +
      file.string() + "' '" + json.string() + "'";
  // Python also exits with an error when a member fails its checksum, so this stops before a
  // missing or partial JSON file is parsed.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3 could not read the archive");
  auto doc = nlohmann::json::parse(readFile(json));
  Archive a;
  a.commentLength = doc["comment"].get<std::size_t>();
  for (const auto& m : doc["members"]) {
    a.members.push_back({m["name"].get<std::string>(), m["method"].get<int>(),
                         base64Decode(m["data"].get<std::string>()), m["mode"].get<unsigned>()});
  }
  return a;
}

// Returns the first member of that name, or null. The pointer leads into the archive's own vector,
// so it is valid only while that archive lives unchanged.
const Member* find(const Archive& a, const std::string& name) {
  for (const auto& m : a.members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

class EmbeddedVsix : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once, and the test body is then not run, so no test
    // works on an empty archive.
    ASSERT_FALSE(kEmbeddedVsix.empty()) << "this build carries no extension package";
    archive_ = readZip(kEmbeddedVsix);
  }
  Archive archive_;
};

// Comparing whole vectors makes a missing, extra, repeated or reordered member fail. Method 8 is
// deflate; a member stored uncompressed would have 0.
TEST_F(EmbeddedVsix, MembersInOrderAllDeflatedNoComment) {
  std::vector<std::string> names;
  for (const auto& m : archive_.members) {
    names.push_back(m.name);
    EXPECT_EQ(m.method, 8) << m.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "extension.vsixmanifest", "extension/README.md",
                       "extension/package.json", "extension/out/extension.js",
                       "extension/media/icon.png", "extension/media/tovi-icon.svg",
                       "extension/out/tovi-spawner"}));
  EXPECT_EQ(archive_.commentLength, 0);
}

// The spawner is a program: it must arrive executable, everything else not.
TEST_F(EmbeddedVsix, OnlyTheSpawnerIsExecutable) {
  for (const auto& m : archive_.members) {
    // The leading 0100000 marks a regular file, so the file type is checked along with the
    // permissions.
    EXPECT_EQ(m.mode, m.name == "extension/out/tovi-spawner" ? 0100755u : 0100644u) << m.name;
  }
  const Member* spawner = find(archive_, "extension/out/tovi-spawner");
  ASSERT_NE(spawner, nullptr);
  // The literal is split because a hex escape takes in every hex digit that follows, and E is one.
  EXPECT_TRUE(spawner->data.starts_with("\x7f" "ELF"));
}

// The comparison is exact, so the order of the entries and the final line break count too. The
// spawner's name has no extension and therefore no entry.
TEST_F(EmbeddedVsix, ContentTypesListEveryExtensionWithItsMediaType) {
  EXPECT_EQ(find(archive_, "[Content_Types].xml")->data,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\".json\" ContentType=\"application/json\"/>"
            "<Default Extension=\".js\" ContentType=\"application/javascript\"/>"
            "<Default Extension=\".svg\" ContentType=\"image/svg+xml\"/>"
            "<Default Extension=\".png\" ContentType=\"image/png\"/>"
            "<Default Extension=\".md\" ContentType=\"text/markdown\"/>"
            "<Default Extension=\".vsixmanifest\" ContentType=\"text/xml\"/>"
            "</Types>\n");
}

// The text between <tag ...> and </tag>, or the value of `attribute` in the
// first <tag ...> whose attributes include `has`; XML's five entities undone.
std::string xmlText(std::string_view xml, std::string_view tag, std::string_view attribute = {},
                    std::string_view has = {}) {
  std::string value;
  // The tag matches as a prefix, so "Asset" would also hit an "<Assets>" element; the search moves
  // on from such a hit only if `has` is not in it.
  for (std::size_t at = xml.find("<" + std::string(tag)); at != std::string_view::npos;
       at = xml.find("<" + std::string(tag), at + 1)) {
    const std::size_t close = xml.find('>', at);
    const std::string_view open = xml.substr(at, close - at);
    // An empty `has` is found in any text, so by default the first hit is taken.
    if (open.find(has) == std::string_view::npos) continue;
    if (attribute.empty()) {
      const std::size_t endTag = xml.find("</" + std::string(tag) + ">", close);
      value = xml.substr(close + 1, endTag - close - 1);
    } else {
      // The leading space keeps "Id" from matching the end of a longer attribute name.
      const std::string key = " " + std::string(attribute) + "=\"";
      const std::size_t v = open.find(key);
      if (v == std::string_view::npos) return "(no " + std::string(attribute) + ")";
      const std::size_t from = v + key.size();
      value = open.substr(from, open.find('"', from) - from);
    }
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" must end as "&lt;",
    // not as "<". Within one pass the search resumes behind the replaced character for the same
    // reason.
    for (const auto& [entity, c] : {std::pair{"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&quot;", "\""},
                                    {"&apos;", "'"},
                                    {"&amp;", "&"}}) {
      for (auto i = value.find(entity); i != std::string::npos; i = value.find(entity, i + 1)) {
        value.replace(i, std::string_view(entity).size(), c);
      }
    }
    return value;
  }
  return "(no <" + std::string(tag) + ">)";
}

// A plain string passes through unchanged, so a manifest field may be one string or a list; an
// empty list gives an empty string.
std::string joined(const nlohmann::json& list, const std::string& sep) {
  if (list.is_string()) return list.get<std::string>();
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : sep) + item.get<std::string>();
  return out;
}

// What the package says of itself comes from extension/package.json, read
// here as the packager reads it, and from the packager's own description.
TEST_F(EmbeddedVsix, PackageManifestNamesTheExtension) {
  const auto pkg =
      nlohmann::json::parse(readFile(std::string(TOVI_SOURCE_DIR) + "/extension/package.json"));
  const std::string xml = find(archive_, "extension.vsixmanifest")->data;
  EXPECT_TRUE(
      xml.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageManifest "
                      "Version=\"2.0.0\""))
      << xml;
  EXPECT_EQ(xmlText(xml, "Identity", "Id"), pkg["name"]);
  EXPECT_EQ(xmlText(xml, "Identity", "Version"), pkg["version"]);
  EXPECT_EQ(xmlText(xml, "Identity", "Publisher"), pkg["publisher"]);
  EXPECT_EQ(xmlText(xml, "DisplayName"), pkg["displayName"]);
  EXPECT_EQ(xmlText(xml, "Tags"), joined(pkg["keywords"], ","));
  EXPECT_EQ(xmlText(xml, "Icon"), "extension/" + pkg["icon"].get<std::string>());
  // The closing quote in the search text pins the end of the Id, so a longer Id that merely starts
  // the same way is not taken.
  EXPECT_EQ(xmlText(xml, "Property", "Value", "Code.Engine\""), pkg["engines"]["vscode"]);
  EXPECT_EQ(xmlText(xml, "Property", "Value", "Code.ExtensionKind\""),
            joined(pkg["extensionKind"], ","));
  // The packager's short description, the one it writes into the manifest.
  const std::string script =
      readFile(std::string(TOVI_SOURCE_DIR) + "/extension/scripts/package-vsix.mjs");
  const std::string key = "const MANIFEST_DESCRIPTION = '";
  const std::size_t at = script.find(key);
  ASSERT_NE(at, std::string::npos) << "the packager names its description " << key;
  // The value runs to the next single quote, so the description in the script must not contain
  // one.
  const std::size_t from = at + key.size();
  const std::string description = xmlText(xml, "Description");
  EXPECT_EQ(description, script.substr(from, script.find('\'', from) - from));
  // Two empty strings would have passed the comparison above.
  EXPECT_FALSE(description.empty());
  // Each asset the manifest names is in the package, the editor's manifest among them.
  EXPECT_EQ(xmlText(xml, "Asset", "Path", "Code.Manifest\""), "extension/package.json");
  for (std::size_t a = xml.find("<Asset "); a != std::string::npos;
       a = xml.find("<Asset ", a + 1)) {
    // Cutting the text at this asset makes it the first hit, so each round reads its own Path.
    const std::string path = xmlText(std::string_view(xml).substr(a), "Asset", "Path");
    EXPECT_NE(find(archive_, path), nullptr) << path;
  }
}

TEST_F(EmbeddedVsix, ExtensionManifestAndAssets) {
  // The editor's manifest is the source's, byte for byte.
  const std::string packaged = find(archive_, "extension/package.json")->data;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
  EXPECT_TRUE(packaged == readFile(std::string(TOVI_SOURCE_DIR) + "/extension/package.json"))
      << "extension/package.json in the package is not the source's";
  auto manifest = nlohmann::json::parse(packaged);
  EXPECT_EQ(manifest["main"], "./out/extension.js");
  EXPECT_EQ(manifest["activationEvents"], nlohmann::json::array({"*"}));
  EXPECT_NE(find(archive_, "extension/" + manifest["icon"].get<std::string>()), nullptr);

  const std::string png = find(archive_, "extension/media/icon.png")->data;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores numbers with the high byte first; width and height follow the 8-byte signature and
  // the header chunk's length and type, at 16 and 20. The casts matter: the last byte of 128 is
  // 0x80, which a signed char would turn into -128.
  auto u32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(u32(16), 128);  // width
  EXPECT_EQ(u32(20), 128);  // height
  EXPECT_NE(find(archive_, "extension/media/tovi-icon.svg")->data.find("<svg"), std::string::npos);
  EXPECT_NE(find(archive_, "extension/out/extension.js")->data.find("activate"), std::string::npos);
}

// Packing the same sources twice, in different time zones, gives the same
// bytes.
TEST(PackageScript, SameSourcesGiveTheSameBytes) {
  tovi::testing::TempDir dir;
  const std::string ext = std::string(TOVI_SOURCE_DIR) + "/extension";
  auto root = dir.path() / "ext";
  // This tree has no out/tovi-spawner, and the script is still expected to succeed without it.
  writeFile(root / "package.json", readFile(ext + "/package.json"));
  writeFile(root / "README.md", "# Tovi\n");
  writeFile(root / "out/extension.js", "exports.activate = () => {};\n");
  writeFile(root / "media/icon.png", "\x89PNG");
  writeFile(root / "media/tovi-icon.svg", "<svg/>");
  auto pack = [&](const std::string& tz, const std::string& out) {
    // TZ applies to this one command only. Zip timestamps are local times without a zone, so a
    // careless conversion would show up as different bytes.
    std::string cmd = "TZ=" + tz + " node '" + ext + "/scripts/package-vsix.mjs' --root '" +
                      root.string() + "' --out '" + (dir.path() / out).string() + "'";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(pack("UTC", "a.vsix"), 0);
  ASSERT_EQ(pack("Pacific/Auckland", "b.vsix"), 0);
  std::string a = readFile(dir.path() / "a.vsix");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, readFile(dir.path() / "b.vsix"));

  // A missing input is an error, not a package without it.
  fs::remove(root / "media/icon.png");
  // The runs above succeeded with the same tree, so the failure comes from the removed icon. The
  // new output name keeps an earlier package from being mistaken for this run's.
  EXPECT_NE(pack("UTC", "c.vsix"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "c.vsix"));
}

}  // namespace
}  // namespace tovi::installer::testing
