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

std::string base64Decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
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
  const std::string cmd =
      pythonProgram() +
      " -c 'import base64, json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "json.dump({\"comment\": len(z.comment), \"members\": [{\"name\": i.filename, "
      "\"method\": i.compress_type, \"mode\": i.external_attr >> 16, "
      "\"data\": base64.b64encode(z.read(i)).decode()} "
      "for i in z.infolist()]}, open(sys.argv[2], \"w\"))' '" +
      file.string() + "' '" + json.string() + "'";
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

const Member* find(const Archive& a, const std::string& name) {
  for (const auto& m : a.members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

class EmbeddedVsix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kEmbeddedVsix.empty()) << "this build carries no extension package";
    archive_ = readZip(kEmbeddedVsix);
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
                       "extension/media/icon.png", "extension/media/tovi-icon.svg",
                       "extension/out/tovi-spawner"}));
  EXPECT_EQ(archive_.commentLength, 0);
}

// The spawner is a program: it must arrive executable, everything else not.
TEST_F(EmbeddedVsix, OnlyTheSpawnerIsExecutable) {
  for (const auto& m : archive_.members) {
    EXPECT_EQ(m.mode, m.name == "extension/out/tovi-spawner" ? 0100755u : 0100644u) << m.name;
  }
  const Member* spawner = find(archive_, "extension/out/tovi-spawner");
  ASSERT_NE(spawner, nullptr);
  EXPECT_TRUE(spawner->data.starts_with("\x7f" "ELF"));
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
