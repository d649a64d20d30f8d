// Peer check with ajv (draft 7): every dumped schema passes the draft-07 meta-schema, and on
// the corpus ajv's verdict under each entry's schema equals ours for every document.
// Input on stdin: {"schemas": {name: schema}, "check": name, "corpus": [{name, document, valid, schema}]};
// an entry without "schema" is judged under "check".
'use strict';
const Ajv = require('ajv');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const dump = JSON.parse(input);
  const ajv = new Ajv({ schemaId: 'auto' });
  // Our number formats are annotations.
  for (const f of ['double', 'float', 'int32', 'uint', 'uint8', 'uint32', 'uint64']) ajv.addFormat(f, () => true);
  let failures = 0;
  const compiled = {};
  for (const [name, schema] of Object.entries(dump.schemas)) {
    if (!ajv.validateSchema(schema)) {
      console.log(`schema ${name} fails the meta-schema: ${ajv.errorsText(ajv.errors)}`);
      failures++;
      continue;
    }
    compiled[name] = ajv.compile(schema);
  }
  // Each schema with entries meets both verdicts, so neither side passes by accepting or
  // refusing everything.
  const verdicts = {};
  for (const entry of dump.corpus) {
    const name = entry.schema || dump.check;
    const validate = compiled[name];
    if (!validate) {
      console.log(`${entry.name}: no schema ${name}`);
      failures++;
      continue;
    }
    (verdicts[name] = verdicts[name] || new Set()).add(entry.valid);
    const verdict = validate(entry.document);
    if (verdict !== entry.valid) {
      console.log(`${name} ${entry.name}: ajv says ${verdict}, ours ${entry.valid}: ${ajv.errorsText(validate.errors)}`);
      failures++;
    }
  }
  for (const [name, seen] of Object.entries(verdicts)) {
    if (seen.size !== 2) {
      console.log(`${name}: the corpus holds only ${seen.has(true) ? 'valid' : 'invalid'} documents`);
      failures++;
    }
  }
  console.log(`${dump.corpus.length} documents judged under ${Object.keys(verdicts).length} schemas`);
  process.exit(failures === 0 && dump.corpus.length > 0 ? 0 : 1);
});
