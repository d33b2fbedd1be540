// The reference side of bench_tokenizer_encode: loads the tokenizer and encodes the text with the
// native build of the Rust library, printing the times as JSON.
//   node tokenizer_reference.cjs NODE_MODULES TOKENIZER_JSON TEXT_FILE RUNS
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, tokenizerPath, textPath, runsText] = process.argv.slice(2);
  const { Tokenizer } = require(path.join(modules, '@anush008/tokenizers'));
  const runs = Number(runsText);
  const text = fs.readFileSync(textPath, 'utf8');
  const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
  const loads = [];
  let tokenizer;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    tokenizer = Tokenizer.fromFile(tokenizerPath);
    loads.push(ms(start));
  }
  const encodes = [];
  let ids = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: false });
    encodes.push(ms(start));
    ids = encoding.getIds();
  }
  process.stdout.write(JSON.stringify({ load_ms: loads, encode_ms: encodes, ids }));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
