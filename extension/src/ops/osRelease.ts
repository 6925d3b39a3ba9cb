// Reading /etc/os-release (KEY=value lines, values optionally in double quotes).

export function parseOsRelease(text: string): Map<string, string> {
  const keys = new Map<string, string>();
  for (const line of text.split(/\r?\n/)) {
    const eq = line.indexOf('=');
    if (eq < 1) continue;
    let value = line.slice(eq + 1);
    if (value.startsWith('"')) value = value.slice(1);
    if (value.endsWith('"')) value = value.slice(0, -1);
    // A later line wins, as when the file is sourced by a shell.
    keys.set(line.slice(0, eq), value);
  }
  return keys;
}

export interface OsSummary {
  pretty: string;
  id: string;
  versionId: string;
}

/** PRETTY_NAME, ID and VERSION_ID; an unreadable file (undefined) gives "". */
export function summariseOsRelease(text: string | undefined): OsSummary {
  const keys = text === undefined ? new Map<string, string>() : parseOsRelease(text);
  return {
    pretty: keys.get('PRETTY_NAME') ?? '',
    id: keys.get('ID') ?? '',
    versionId: keys.get('VERSION_ID') ?? '',
  };
}
