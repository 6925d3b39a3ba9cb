// Who this extension is. The version comes from package.json at build time,
// so the manifest is its only source.
import { version } from '../package.json';

export const EXTENSION_NAME = 'tovi-vscode';
export const EXTENSION_VERSION: string = version;
