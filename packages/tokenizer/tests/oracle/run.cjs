// Reference answers for the tokenizer tests: reads a request as JSON on standard input and
// prints the reference library's encodings and single-id decodings as JSON.
//   {"library": "rust" | "js", "tokenizer": path, "texts": [...], "decode_ids": [...],
//    "add_special_tokens": false}
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.env.TARNWICK_ORACLES_NODE_MODULES;

async function main() {
  const request = JSON.parse(fs.readFileSync(0, 'utf8'));
  const json = fs.readFileSync(request.tokenizer, 'utf8');
  const addSpecial = Boolean(request.add_special_tokens);
  const out = { encodings: [], pieces: [] };
  if (request.library === 'js') {
    const { Tokenizer } = require(path.join(modules, '@huggingface/tokenizers'));
    const tokenizer = new Tokenizer(JSON.parse(json), {});
    for (const text of request.texts) out.encodings.push(tokenizer.encode(text, { add_special_tokens: addSpecial }).ids);
    for (const id of request.decode_ids) out.pieces.push(tokenizer.decode([id], { skip_special_tokens: true }));
  } else {
    const { Tokenizer } = require(path.join(modules, '@anush008/tokenizers'));
    let tokenizer;
    try {
      tokenizer = Tokenizer.fromString(json);
    } catch (e) {
      out.load_error = String(e && e.message || e);
      process.stdout.write(JSON.stringify(out));
      return;
    }
    for (const text of request.texts) {
      try {
        const encoding = await tokenizer.encode(text, null, { addSpecialTokens: addSpecial });
        out.encodings.push(encoding.getIds());
      } catch (e) {
        out.encodings.push({ error: String(e && e.message || e) });
      }
    }
    for (const id of request.decode_ids) out.pieces.push(await tokenizer.decode([id], true));
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
