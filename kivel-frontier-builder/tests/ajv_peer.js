// ajv (draft 7) judges the dumped tool schemas: each passes the draft-07
// meta-schema, and on every corpus value ajv's verdict equals our readers'.
// Input on stdin: {"schemas": {name: schema}, "cases": [{schema, document, text, valid}]}.
'use strict';
const Ajv = require('ajv');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const dump = JSON.parse(input);
  const ajv = new Ajv();
  // Our number formats are annotations.
  for (const f of ['double', 'float', 'int32', 'uint', 'uint8', 'uint32']) ajv.addFormat(f, () => true);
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
  const judged = new Set();
  for (const c of dump.cases) {
    const validate = compiled[c.schema];
    if (!validate) continue;
    judged.add(c.schema + (c.valid ? ' valid' : ' invalid'));
    const verdict = validate(c.document);
    if (verdict !== c.valid) {
      console.log(`${c.schema} ${c.text}: ajv says ${verdict}, our reader ${c.valid}: ${ajv.errorsText(validate.errors)}`);
      failures++;
    }
  }
  // Every schema meets both verdicts, so neither side can pass by accepting or refusing everything.
  for (const name of Object.keys(dump.schemas)) {
    for (const v of [' valid', ' invalid']) {
      if (!judged.has(name + v)) {
        console.log(`no${v} case for ${name}`);
        failures++;
      }
    }
  }
  console.log(`${dump.cases.length} values judged against ${Object.keys(dump.schemas).length} schemas`);
  process.exit(failures === 0 ? 0 : 1);
});
