// The headless bridge (the extension's real server and routes over editor
// fakes), started without its optional request record: recording rewrites a
// file on every request, a cost of the test fixture and not of the extension.
import fs from 'node:fs';
import { BRIDGE_JS, startBridge as startHeadless } from '../../tests/e2e/headless/harness.mjs';

// nodeSpawn: exec starts shells with Node's spawn instead of the spawner.
export async function startBridge({ nodeSpawn = false } = {}) {
  if (!fs.existsSync(BRIDGE_JS)) throw new Error(`headless bridge not built: ${BRIDGE_JS} (cd extension && npx tsc -p .)`);
  const bridge = await startHeadless({}, { recordRequests: false, nodeSpawn });
  if (!nodeSpawn && !bridge.spawner) throw new Error('the headless bridge started without its spawner (extension/out/tovi-spawner)');
  return {
    home: bridge.home,
    port: bridge.port,
    secret: bridge.secret,
    async stop() {
      await bridge.stop();
      fs.rmSync(bridge.home, { recursive: true, force: true });
    },
  };
}
