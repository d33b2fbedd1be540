// The official OpenAI client against tarnwick-server on the scripted test model: one plain, one
// streaming and one tool-call exchange closed by the tool results, read the way client code reads
// them.
//   node openai_client.cjs SERVER_BINARY MODEL_DIR      (NODE_PATH holds the openai package)
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const net = require('node:net');
const OpenAI = require('openai');

const [serverBinary, modelDir] = process.argv.slice(2);
const reasoning = 'The user greets me. I reply with a short greeting.';
const greeting = 'Hello! I am the Tarnwick demo model, a synthetic stand-in that always gives this reply. ' +
    'Serve a real model directory for real answers.';
const finalAnswer = 'The tools have answered. A real model would sum up their results here.';

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function startServer(port) {
  const server = spawn(serverBinary, ['--model-dir', modelDir, '--host', '127.0.0.1', '--port', String(port)],
                       { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, NO_COLOR: '1' } });
  return new Promise((resolve, reject) => {
    let log = '';
    server.stdout.on('data', (data) => {
      log += data;
      if (log.includes('Server listening on')) resolve(server);
    });
    server.once('exit', (code) => reject(new Error(`server exited with ${code}: ${log}`)));
  });
}

async function exchanges(client) {
  const plain = await client.chat.completions.create({
    model: 'any', messages: [{ role: 'user', content: 'Hi!' }], enable_thinking: true,
  });
  assert.equal(plain.object, 'chat.completion');
  assert.equal(plain.choices[0].message.role, 'assistant');
  assert.equal(plain.choices[0].message.reasoning_content, reasoning);
  assert.equal(plain.choices[0].message.content, greeting);
  assert.equal(plain.choices[0].finish_reason, 'stop');
  assert.equal(plain.usage.total_tokens, plain.usage.prompt_tokens + plain.usage.completion_tokens);

  const stream = await client.chat.completions.create({
    model: 'any', messages: [{ role: 'user', content: 'Hi!' }], enable_thinking: true, stream: true,
  });
  let streamedReasoning = '';
  let streamedContent = '';
  const finishReasons = [];
  const ids = new Set();
  for await (const chunk of stream) {
    ids.add(chunk.id);
    const choice = chunk.choices[0];
    if (choice.delta.reasoning_content !== undefined) streamedReasoning += choice.delta.reasoning_content;
    if (choice.delta.content !== undefined) streamedContent += choice.delta.content;
    if (choice.finish_reason) finishReasons.push(choice.finish_reason);
  }
  assert.equal(streamedReasoning, reasoning + '\n');
  assert.equal(streamedContent, '\n\n' + greeting);
  assert.deepEqual(finishReasons, ['stop']);
  assert.equal(ids.size, 1);

  const tools = [{
    type: 'function',
    function: {
      name: 'get_weather',
      description: 'Weather forecast for a city',
      parameters: { type: 'object', properties: { city: { type: 'string' }, days: { type: 'integer' } } },
    },
  }];
  const called = await client.chat.completions.create({
    model: 'any', messages: [{ role: 'user', content: '<|box_start|>Weather in Paris?' }], tools,
  });
  const message = called.choices[0].message;
  assert.equal(called.choices[0].finish_reason, 'tool_calls');
  assert.equal(message.content, 'Let me check.');
  assert.equal(message.tool_calls.length, 2);
  assert.match(message.tool_calls[0].id, /^call_[0-9a-f-]{36}$/);
  assert.equal(message.tool_calls[0].type, 'function');
  assert.equal(message.tool_calls[0].function.name, 'get_weather');
  assert.deepEqual(JSON.parse(message.tool_calls[0].function.arguments), { city: 'Paris', days: 3, unit: 'celsius' });
  assert.equal(message.tool_calls[1].function.name, 'get_time');
  assert.deepEqual(JSON.parse(message.tool_calls[1].function.arguments), {});

  // The loop closes as client code closes it: the assistant message goes back as it came, with
  // one result per call.
  const results = { get_weather: '{"temperature":18,"unit":"celsius"}', get_time: '{"time":"14:05"}' };
  const answered = await client.chat.completions.create({
    model: 'any',
    messages: [
      { role: 'user', content: '<|box_start|>Weather in Paris?' },
      message,
      ...message.tool_calls.map((call) => ({ role: 'tool', tool_call_id: call.id, content: results[call.function.name] })),
    ],
    tools,
  });
  assert.equal(answered.choices[0].finish_reason, 'stop');
  assert.equal(answered.choices[0].message.content, finalAnswer);
  assert.equal(answered.choices[0].message.tool_calls, undefined);
}

async function main() {
  const port = await freePort();
  const server = await startServer(port);
  const watchdog = setTimeout(() => {
    console.error('timed out');
    server.kill('SIGKILL');
    process.exit(1);
  }, 60000);
  try {
    await exchanges(new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'unused', maxRetries: 0 }));
    console.log('openai client: plain, streaming and tool-loop exchanges passed');
  } finally {
    clearTimeout(watchdog);
    server.removeAllListeners('exit');
    server.kill('SIGKILL');
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
