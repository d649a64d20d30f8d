// Peer check with ajv (draft 7): every dumped schema passes the draft-07 meta-schema, and on
// the corpus ajv's verdict under the checked schema equals ours for every document.
// Input on stdin: {"schemas": {name: schema}, "check": name, "corpus": [{name, document, valid}]}.
'use strict';
const Ajv = require('ajv');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const dump = JSON.parse(input);
  const ajv = new Ajv({ schemaId: 'auto' });
  // Our number formats are annotations.
  for (const f of ['double', 'float', 'int32', 'uint', 'uint8', 'uint32']) ajv.addFormat(f, () => true);
  let failures = 0;
  for (const [name, schema] of Object.entries(dump.schemas)) {
    if (!ajv.validateSchema(schema)) {
      console.log(`schema ${name} fails the meta-schema: ${ajv.errorsText(ajv.errors)}`);
      failures++;
    }
  }
  const validate = ajv.compile(dump.schemas[dump.check]);
  let agreed = 0;
  for (const entry of dump.corpus) {
    const verdict = validate(entry.document);
    if (verdict !== entry.valid) {
      console.log(`${entry.name}: ajv says ${verdict}, ours ${entry.valid}: ${ajv.errorsText(validate.errors)}`);
      failures++;
    } else {
      agreed++;
    }
  }
  const valid = dump.corpus.filter((e) => e.valid).length;
  console.log(`${agreed} documents agree (${valid} valid, ${dump.corpus.length - valid} invalid)`);
  process.exit(failures === 0 && valid > 0 && valid < dump.corpus.length ? 0 : 1);
});
