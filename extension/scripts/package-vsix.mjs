// Writes the extension's VSIX from the built bundle and the package sources.
// The same inputs give the same bytes on every run: fixed member order, one
// fixed timestamp and mode for every member, and no archive comment.
//
//   node scripts/package-vsix.mjs [--root DIR] [--out FILE]
// DIR defaults to the extension folder, FILE to DIR/out/tovi-vscode.vsix.
process.env.TZ = 'UTC'; // yazl writes DOS times in local time

import { readFile, writeFile, rename, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import yazl from 'yazl';

let root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const FIXED_MTIME = new Date('2024-01-01T00:00:00Z');
const FILE_MODE = 0o100644;
const PROGRAM_MODE = 0o100755;

const CONTENT_TYPES = [
  ['.json', 'application/json'],
  ['.js', 'application/javascript'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.md', 'text/markdown'],
  ['.vsixmanifest', 'text/xml'],
];

const MANIFEST_DESCRIPTION = 'Lets AI agents and scripts control VS Code via a local HTTP API.';

function xmlEscape(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

function contentTypesXml() {
  const defaults = CONTENT_TYPES.map(([ext, type]) => `<Default Extension="${ext}" ContentType="${type}"/>`).join('');
  return (
    '<?xml version="1.0" encoding="utf-8"?>\n' +
    `<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">${defaults}</Types>\n`
  );
}

function extensionKind(manifest) {
  const kind = manifest.extensionKind;
  if (Array.isArray(kind)) return kind.join(',');
  return kind ?? 'workspace';
}

function vsixManifestXml(manifest) {
  const x = xmlEscape;
  const tags = (manifest.keywords ?? []).join(',');
  return `<?xml version="1.0" encoding="utf-8"?>
<PackageManifest Version="2.0.0" xmlns="http://schemas.microsoft.com/developer/vsx-schema/2011" xmlns:d="http://schemas.microsoft.com/developer/vsx-schema-design/2011">
  <Metadata>
    <Identity Language="en-US" Id="${x(manifest.name)}" Version="${x(manifest.version)}" Publisher="${x(manifest.publisher)}"/>
    <DisplayName>${x(manifest.displayName)}</DisplayName>
    <Description xml:space="preserve">${x(MANIFEST_DESCRIPTION)}</Description>
    <Tags>${x(tags)}</Tags>
    <Icon>extension/${x(manifest.icon)}</Icon>
    <Properties>
      <Property Id="Microsoft.VisualStudio.Code.Engine" Value="${x(manifest.engines.vscode)}"/>
      <Property Id="Microsoft.VisualStudio.Code.ExtensionKind" Value="${x(extensionKind(manifest))}"/>
    </Properties>
  </Metadata>
  <Installation>
    <InstallationTarget Id="Microsoft.VisualStudio.Code"/>
  </Installation>
  <Dependencies/>
  <Assets>
    <Asset Type="Microsoft.VisualStudio.Code.Manifest" Path="extension/package.json" Addressable="true"/>
    <Asset Type="Microsoft.VisualStudio.Services.Content.Details" Path="extension/README.md" Addressable="true"/>
    <Asset Type="Microsoft.VisualStudio.Services.Icons.Default" Path="extension/${x(manifest.icon)}" Addressable="true"/>
  </Assets>
</PackageManifest>
`;
}

async function readMember(relative) {
  try {
    return await readFile(path.join(root, relative));
  } catch (err) {
    throw new Error(`cannot read extension/${relative}: ${err.message}`);
  }
}

async function buildVsix(outFile) {
  const packageJson = await readMember('package.json');
  const manifest = JSON.parse(packageJson.toString('utf8'));
  const bundle = await readMember('out/extension.js');
  // A bundle cut short (another build rewriting it) must fail here, not ship.
  try {
    new vm.Script(bundle.toString('utf8'), { filename: 'out/extension.js' });
  } catch (err) {
    throw new Error(`out/extension.js does not compile: ${err.message}`);
  }
  const members = [
    ['[Content_Types].xml', Buffer.from(contentTypesXml(), 'utf8')],
    ['extension.vsixmanifest', Buffer.from(vsixManifestXml(manifest), 'utf8')],
    ['extension/README.md', await readMember('README.md')],
    ['extension/package.json', packageJson],
    ['extension/out/extension.js', bundle],
    ['extension/media/icon.png', await readMember('media/icon.png')],
    ['extension/media/tovi-icon.svg', await readMember('media/tovi-icon.svg')],
  ];
  // Optional: without it, exec starts shells with Node's spawn.
  const spawner = await readFile(path.join(root, 'out/tovi-spawner')).catch(() => undefined);
  if (spawner) members.push(['extension/out/tovi-spawner', spawner, PROGRAM_MODE]);

  const zip = new yazl.ZipFile();
  for (const [name, data, mode = FILE_MODE] of members) {
    zip.addBuffer(data, name, { mtime: FIXED_MTIME, mode, compress: true, compressionLevel: 9 });
  }
  zip.end();
  const chunks = [];
  for await (const chunk of zip.outputStream) chunks.push(chunk);

  // Written beside the target and renamed, so a reader never sees half a file.
  await mkdir(path.dirname(outFile), { recursive: true });
  const partial = `${outFile}.partial-${process.pid}`;
  await writeFile(partial, Buffer.concat(chunks));
  await rename(partial, outFile);
}

const args = process.argv.slice(2);
let out;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--out' && i + 1 < args.length) out = path.resolve(args[++i]);
  else if (args[i] === '--root' && i + 1 < args.length) root = path.resolve(args[++i]);
  else {
    console.error(`package-vsix: unknown argument ${args[i]}`);
    process.exit(2);
  }
}

try {
  await buildVsix(out ?? path.join(root, 'out', 'tovi-vscode.vsix'));
} catch (err) {
  console.error(`package-vsix: ${err.message}`);
  process.exit(1);
}
