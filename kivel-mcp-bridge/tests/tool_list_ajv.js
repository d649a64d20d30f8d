// ajv compiles every tool input schema a synth's and an effect host's bridge list, in strict
// mode: a format outside JSON Schema's own list, an unknown keyword or a misplaced default
// fails the compile. Input on stdin: {"synth": [tool...], "effect": [tool...]}.
// The ajv that the MCP SDK client brings (8.x, `strict: true`) is used when it is installed;
// else Debian's node-ajv with its strict options.
'use strict';
const fs = require('fs');
const path = require('path');

function strictAjv() {
  const sdk = path.join(__dirname, '..', '..', 'kivel-mcp', 'tests', 'sdk', 'node_modules', 'ajv');
  if (fs.existsSync(path.join(sdk, 'package.json'))) {
    const Ajv = require(sdk);
    return () => new (Ajv.default || Ajv)({ strict: true, allErrors: true });
  }
  const Ajv = require('ajv');
  return () => new Ajv({ strictKeywords: true, strictDefaults: true, unknownFormats: true, allErrors: true });
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const dump = JSON.parse(input);
  const make = strictAjv();
  let failures = 0;
  let compiled = 0;
  for (const family of ['synth', 'effect']) {
    for (const tool of dump[family]) {
      const ajv = make();
      try {
        ajv.compile(tool.inputSchema);
        compiled++;
      } catch (e) {
        console.log(`${family} ${tool.name}: ${e.message}`);
        failures++;
      }
    }
  }
  console.log(`${compiled} tool schemas compiled in strict mode`);
  process.exit(failures === 0 && compiled > 0 ? 0 : 1);
});
