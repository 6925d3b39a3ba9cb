// The extension package carried by the program, read back from its bytes,
// and the packaging script's reproducibility.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "installer/embedded_vsix.h"

namespace tovi::installer::testing {
namespace {

struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::string data;  // inflated
};

struct Archive {
  std::vector<Member> members;
  std::uint16_t commentLength = 0;
};

std::uint32_t le(std::span<const unsigned char> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

std::string inflateRaw(std::span<const unsigned char> in, std::size_t outSize) {
  std::string out(outSize, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

// Just enough of ZIP to list the members from the central directory.
Archive readZip(std::span<const unsigned char> b) {
  Archive a;
  std::size_t eocd = b.size() - 22;
  while (le(b, eocd, 4) != 0x06054b50) {
    if (eocd == 0) throw std::runtime_error("no end of central directory");
    --eocd;
  }
  std::uint32_t count = le(b, eocd + 10, 2);
  std::size_t at = le(b, eocd + 16, 4);
  a.commentLength = static_cast<std::uint16_t>(le(b, eocd + 20, 2));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (le(b, at, 4) != 0x02014b50) throw std::runtime_error("bad central directory entry");
    Member m;
    m.method = static_cast<std::uint16_t>(le(b, at + 10, 2));
    std::uint32_t compressed = le(b, at + 20, 4);
    std::uint32_t size = le(b, at + 24, 4);
    std::uint32_t nameLen = le(b, at + 28, 2), extraLen = le(b, at + 30, 2),
                  commentLen = le(b, at + 32, 2);
    std::uint32_t local = le(b, at + 42, 4);
    m.name.assign(reinterpret_cast<const char*>(&b[at + 46]), nameLen);
    std::size_t dataAt = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
    auto raw = b.subspan(dataAt, compressed);
    m.data = m.method == 8 ? inflateRaw(raw, size) : std::string(raw.begin(), raw.end());
    a.members.push_back(std::move(m));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return a;
}

const Member* find(const Archive& a, const std::string& name) {
  for (const auto& m : a.members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

class EmbeddedVsix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(EMBEDDED_VSIX.empty()) << "this build carries no extension package";
    archive_ = readZip(EMBEDDED_VSIX);
  }
  Archive archive_;
};

TEST_F(EmbeddedVsix, MembersInOrderAllDeflatedNoComment) {
  std::vector<std::string> names;
  for (const auto& m : archive_.members) {
    names.push_back(m.name);
    EXPECT_EQ(m.method, 8) << m.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "extension.vsixmanifest", "extension/README.md",
                       "extension/package.json", "extension/out/extension.js",
                       "extension/media/icon.png", "extension/media/tovi-icon.svg"}));
  EXPECT_EQ(archive_.commentLength, 0);
}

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

TEST_F(EmbeddedVsix, PackageManifestNamesTheExtension) {
  EXPECT_EQ(find(archive_, "extension.vsixmanifest")->data,
            R"(<?xml version="1.0" encoding="utf-8"?>
<PackageManifest Version="2.0.0" xmlns="http://schemas.microsoft.com/developer/vsx-schema/2011" xmlns:d="http://schemas.microsoft.com/developer/vsx-schema-design/2011">
  <Metadata>
    <Identity Language="en-US" Id="tovi-vscode" Version="1.1.11" Publisher="tovi"/>
    <DisplayName>Tovi VS Code</DisplayName>
    <Description xml:space="preserve">Lets AI agents and scripts control VS Code via a local HTTP API.</Description>
    <Tags>tovi,ai,claude,automation,remote,docker</Tags>
    <Icon>extension/media/icon.png</Icon>
    <Properties>
      <Property Id="Microsoft.VisualStudio.Code.Engine" Value="^1.85.0"/>
      <Property Id="Microsoft.VisualStudio.Code.ExtensionKind" Value="workspace"/>
    </Properties>
  </Metadata>
  <Installation>
    <InstallationTarget Id="Microsoft.VisualStudio.Code"/>
  </Installation>
  <Dependencies/>
  <Assets>
    <Asset Type="Microsoft.VisualStudio.Code.Manifest" Path="extension/package.json" Addressable="true"/>
    <Asset Type="Microsoft.VisualStudio.Services.Content.Details" Path="extension/README.md" Addressable="true"/>
    <Asset Type="Microsoft.VisualStudio.Services.Icons.Default" Path="extension/media/icon.png" Addressable="true"/>
  </Assets>
</PackageManifest>
)");
}

TEST_F(EmbeddedVsix, ExtensionManifestAndAssets) {
  auto manifest = nlohmann::json::parse(find(archive_, "extension/package.json")->data);
  EXPECT_EQ(manifest["name"], "tovi-vscode");
  EXPECT_EQ(manifest["publisher"], "tovi");
  EXPECT_EQ(manifest["version"], "1.1.11");
  EXPECT_EQ(manifest["main"], "./out/extension.js");
  EXPECT_EQ(manifest["engines"]["vscode"], "^1.85.0");
  EXPECT_EQ(manifest["activationEvents"], nlohmann::json::array({"*"}));
  EXPECT_EQ(manifest["icon"], "media/icon.png");

  const std::string png = find(archive_, "extension/media/icon.png")->data;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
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
  writeFile(root / "package.json", readFile(ext + "/package.json"));
  writeFile(root / "README.md", "# Tovi\n");
  writeFile(root / "out/extension.js", "exports.activate = () => {};\n");
  writeFile(root / "media/icon.png", "\x89PNG");
  writeFile(root / "media/tovi-icon.svg", "<svg/>");
  auto pack = [&](const std::string& tz, const std::string& out) {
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
  EXPECT_NE(pack("UTC", "c.vsix"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "c.vsix"));
}

}  // namespace
}  // namespace tovi::installer::testing
