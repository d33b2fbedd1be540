// Reference answers for the tokenizer tests. Reads a request as JSON on standard input and
// prints what the reference library makes of it as JSON:
//   {"library": "rust" | "js", "tokenizer": path | "tokenizer_json": text,
//    "texts": [...], "add_special_tokens": false,     -> "encodings": [ids | {"error"}]
//    "decode_ids": [...],                               -> "pieces": [text of each id alone]
//    "normalize": [...],                                -> "normalized": [text]
//    "pre_tokenize": [...],                             -> "pre_tokenized": [[piece, ...]]
//    "decode_tokens": [[token, ...], ...]}              -> "decoded": [text]
// A tokenizer the library refuses gives {"load_error": text}.
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.env.TARNWICK_ORACLES_NODE_MODULES;
const message = (e) => String((e && e.message) || e);

async function rust(request, json, out) {
  const { Tokenizer } = require(path.join(modules, '@anush008/tokenizers'));
  let tokenizer;
  try {
    tokenizer = Tokenizer.fromString(json);
  } catch (e) {
    out.load_error = message(e);
    return;
  }
  for (const text of request.texts || []) {
    try {
      const encoding = await tokenizer.encode(text, null, { addSpecialTokens: Boolean(request.add_special_tokens) });
      out.encodings.push(encoding.getIds());
    } catch (e) {
      out.encodings.push({ error: message(e) });
    }
  }
  for (const id of request.decode_ids || []) out.pieces.push(await tokenizer.decode([id], true));
  for (const text of request.normalize || []) out.normalized.push(tokenizer.getNormalizer().normalizeString(text));
  for (const text of request.pre_tokenize || [])
    out.pre_tokenized.push(tokenizer.getPreTokenizer().preTokenizeString(text).map((piece) => piece[0]));
  for (const tokens of request.decode_tokens || []) out.decoded.push(tokenizer.getDecoder().decode(tokens));
}

function js(request, json, out) {
  const { Tokenizer } = require(path.join(modules, '@huggingface/tokenizers'));
  const tokenizer = new Tokenizer(JSON.parse(json), {});
  for (const text of request.texts || [])
    out.encodings.push(tokenizer.encode(text, { add_special_tokens: Boolean(request.add_special_tokens) }).ids);
  for (const id of request.decode_ids || []) out.pieces.push(tokenizer.decode([id], { skip_special_tokens: true }));
}

async function main() {
  const request = JSON.parse(fs.readFileSync(0, 'utf8'));
  const json = request.tokenizer_json !== undefined ? request.tokenizer_json : fs.readFileSync(request.tokenizer, 'utf8');
  const out = { encodings: [], pieces: [], normalized: [], pre_tokenized: [], decoded: [] };
  if (request.library === 'js') js(request, json, out);
  else await rust(request, json, out);
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(String((e && e.stack) || e) + '\n');
  process.exit(1);
});
