// The real Codex CLI (from npm, as users install it) through the real program to channels that do not speak
// Responses: one that offers only chat completions and one that speaks only Anthropic Messages. Codex sends what
// it always sends (namespaced tools, a freeform apply_patch, built-in web_search and tool_search, encrypted
// reasoning includes, client metadata); the channel plays a model that calls one tool and then answers with what
// the tool returned, so each run is a whole tool round trip that Codex itself carries out.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startProgram } from './program.mjs';

const KEY = 'cv-e2eCodexKey0123456789abcdefghijABCDEFGHI';
const SECRET = 'Orion-hunter2-prod';
const PSEUDONYM = 'PWD_Q7X2';
const CODEX = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules', '.bin', 'codex');
const PATCH = '*** Begin Patch\n*** Add File: note.txt\n+written through corvane\n*** End Patch\n';

// --- the channels: a model that calls one tool, then reports its output --------------------------------------

// The scenario is named in the user's prompt: "scenario=shell echo:<word>" runs exec_command, "scenario=goal"
// asks the goals namespace, "scenario=patch" applies a patch with the freeform tool.
function plan(prompt, toolNames) {
  const scenario = /scenario=(\w+)/.exec(prompt)?.[1];
  if (scenario === 'shell') {
    const word = /echo:(\S+)/.exec(prompt)?.[1] ?? 'nothing';
    return { name: 'exec_command', input: { cmd: `echo ${word}` } };
  }
  if (scenario === 'goal') return { name: toolNames.find((n) => n.endsWith('get_goal')), input: {} };
  if (scenario === 'patch') return { name: 'apply_patch', input: { input: PATCH } };
  return undefined;
}

const finalText = (output) => `finished: ${output.replace(/\s+/g, ' ').slice(0, 300)}`;

// What both protocols agree on, read from the channel's request.
function readChat(body) {
  const user = body.messages.filter((m) => m.role === 'user').map((m) => textOf(m.content)).join('\n');
  const last = body.messages.at(-1);
  return {
    prompt: user,
    toolNames: (body.tools ?? []).map((t) => t.function.name),
    toolOutput: last.role === 'tool' ? textOf(last.content) : undefined,
  };
}
function readAnthropic(body) {
  const user = body.messages.filter((m) => m.role === 'user')
    .map((m) => textOf(typeof m.content === 'string' ? m.content : m.content.filter((b) => b.type === 'text'))).join('\n');
  const last = body.messages.at(-1);
  const result = Array.isArray(last.content) ? last.content.find((b) => b.type === 'tool_result') : undefined;
  return {
    prompt: user,
    toolNames: (body.tools ?? []).map((t) => t.name),
    toolOutput: result && textOf(result.content),
  };
}
const textOf = (c) => (typeof c === 'string' ? c : (c ?? []).map((p) => p.text ?? '').join(''));

function sse(res, events) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  for (const e of events) res.write(typeof e === 'string' ? e : `data: ${JSON.stringify(e)}\n\n`);
  res.end();
}

function answerChat(res, body, call, text) {
  const base = { id: 'chatcmpl-codex', object: 'chat.completion.chunk', created: 1, model: body.model };
  const usage = { prompt_tokens: 30, completion_tokens: 7, total_tokens: 37 };
  const args = call && JSON.stringify(call.input);
  if (!body.stream) {
    const message = call
      ? { role: 'assistant', content: null, tool_calls: [{ id: 'call_cx1', type: 'function', function: { name: call.name, arguments: args } }] }
      : { role: 'assistant', content: text };
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ ...base, object: 'chat.completion',
      choices: [{ index: 0, message, finish_reason: call ? 'tool_calls' : 'stop' }], usage }));
  }
  const chunk = (delta, finish = null) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finish }] });
  const events = [chunk({ role: 'assistant', content: '' })];
  if (call) {
    events.push(chunk({ tool_calls: [{ index: 0, id: 'call_cx1', type: 'function', function: { name: call.name, arguments: '' } }] }));
    // The arguments arrive in small pieces, a pseudonym cut among them.
    for (let i = 0; i < args.length; i += 5) events.push(chunk({ tool_calls: [{ index: 0, function: { arguments: args.slice(i, i + 5) } }] }));
    events.push(chunk({}, 'tool_calls'));
  } else {
    for (let i = 0; i < text.length; i += 7) events.push(chunk({ content: text.slice(i, i + 7) }));
    events.push(chunk({}, 'stop'));
  }
  events.push({ ...base, choices: [], usage }, 'data: [DONE]\n\n');
  sse(res, events);
}

function answerAnthropic(res, body, call, text) {
  const usage = { input_tokens: 30, output_tokens: 7 };
  const block = call ? { type: 'tool_use', id: 'toolu_cx1', name: call.name, input: call.input } : { type: 'text', text };
  const stop = call ? 'tool_use' : 'end_turn';
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ id: 'msg_codex', type: 'message', role: 'assistant', model: body.model,
      content: [block], stop_reason: stop, stop_sequence: null, usage }));
  }
  const named = (e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`;
  const events = [{ type: 'message_start', message: { id: 'msg_codex', type: 'message', role: 'assistant',
    model: body.model, content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 30, output_tokens: 1 } } }];
  if (call) {
    events.push({ type: 'content_block_start', index: 0, content_block: { ...block, input: {} } });
    const json = JSON.stringify(call.input);
    for (let i = 0; i < json.length; i += 5) {
      events.push({ type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: json.slice(i, i + 5) } });
    }
  } else {
    events.push({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    for (let i = 0; i < text.length; i += 7) {
      events.push({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: text.slice(i, i + 7) } });
    }
  }
  events.push({ type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 7 } },
    { type: 'message_stop' });
  sse(res, events.map(named));
}

async function startChannels() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const [, channel, ...rest] = req.url.split('/');
      const route = '/' + rest.join('/');
      const body = JSON.parse(raw || '{}');
      seen.push({ channel, route, body, raw });
      const chat = channel === 'chat' && route === '/v1/chat/completions';
      const anthropic = channel === 'anthropic' && route === '/v1/messages';
      if (!chat && !anthropic) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        return res.end('{"error":{"message":"this channel does not offer that"}}');
      }
      const turn = chat ? readChat(body) : readAnthropic(body);
      const call = turn.toolOutput === undefined ? plan(turn.prompt, turn.toolNames) : undefined;
      const text = call ? '' : turn.toolOutput === undefined ? 'nothing to do' : finalText(turn.toolOutput);
      (chat ? answerChat : answerAnthropic)(res, body, call, text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: (channel) => `http://127.0.0.1:${server.address().port}/${channel}`,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// --- Codex, configured as a user configures it for Corvane ---------------------------------------------------

let channels, plain, guarded;
const homes = [];

before(async () => {
  channels = await startChannels();
  const config = (privacy) => ({
    access_key: KEY,
    channels: [
      { id: 'chat', name: 'Chat-only', kind: 'openai', base_url: channels.base('chat'), api_key: 'sk-chat',
        models: ['gpt-5.4'], enabled: true, responses_api: 'chat' },
      { id: 'anthropic', name: 'Anthropic-only', kind: 'anthropic', base_url: channels.base('anthropic'),
        api_key: 'sk-anth', models: ['claude-codex', 'gpt-5.5'], enabled: true },
    ],
    ...(privacy ? { privacy } : {}),
  });
  plain = await startProgram(config());
  guarded = await startProgram(config({
    enabled: true,
    items: [{ name: 'db', value: SECRET, type: 'other', replace_mode: 'manual', replacement: PSEUDONYM, enabled: true }],
  }));
});

after(async () => {
  await plain?.stop();
  await guarded?.stop();
  await channels?.close();
  for (const h of homes) fs.rmSync(h, { recursive: true, force: true });
});

// One `codex exec` run in a fresh CODEX_HOME and working directory; retries off, so a refusal fails at once.
async function codex(program, model, prompt) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-codex-'));
  homes.push(home);
  const codexHome = path.join(home, 'codex');
  const work = path.join(home, 'work');
  fs.mkdirSync(codexHome);
  fs.mkdirSync(work);
  fs.writeFileSync(path.join(codexHome, 'config.toml'), [
    `model = "${model}"`,
    'model_provider = "corvane"',
    '[model_providers.corvane]',
    'name = "Corvane"',
    `base_url = "${program.address}/v1"`,
    'wire_api = "responses"',
    'env_key = "CORVANE_KEY"',
    'request_max_retries = 0',
    'stream_max_retries = 0',
    '',
  ].join('\n'));
  const child = spawn(CODEX, ['exec', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox',
    prompt], {
    cwd: work,
    env: { ...process.env, CODEX_HOME: codexHome, CORVANE_KEY: KEY, HOME: home, NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, 90_000);
    child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  return { code, out, work };
}

// The channel's requests of one run: the first turn and the one after the tool ran.
function turnsSince(mark, channel) {
  const sent = channels.seen.slice(mark).filter((s) => !s.route.startsWith('/v1/models'));
  for (const s of sent) assert.equal(s.channel, channel, `a request went to ${s.channel}`);
  assert.equal(sent.length, 2, `two turns, got ${sent.length}`);
  return sent.map((s) => ({ ...s, turn: channel === 'chat' ? readChat(s.body) : readAnthropic(s.body) }));
}

async function lastCall(program) {
  const url = `${program.address}/api/calls?from=2000-01-01&to=2999-12-31`;
  const page = await (await fetch(url, { headers: { Authorization: `Bearer ${KEY}` } })).json();
  return page.calls[0];
}

const cases = [
  { name: 'a shell command over a chat-only channel', channel: 'chat', model: 'gpt-5.4' },
  { name: 'a shell command over an Anthropic-only channel', channel: 'anthropic', model: 'claude-codex' },
];

for (const c of cases) {
  for (const privacy of [false, true]) {
    test(`Codex runs ${c.name}, privacy ${privacy ? 'on' : 'off'}`, async () => {
      const program = privacy ? guarded : plain;
      const word = privacy ? SECRET : 'corvane-e2e-marker';
      const mark = channels.seen.length;
      const run = await codex(program, c.model, `scenario=shell echo:${word}`);
      assert.equal(run.code, 0, run.out);
      const [first, second] = turnsSince(mark, c.channel);

      // Codex's namespaced tools reach the channel as plain functions; its built-in tools do not.
      for (const n of ['exec_command', 'goals__get_goal', 'multi_agent_v1__spawn_agent']) {
        assert.ok(first.turn.toolNames.includes(n), `${n} in ${first.turn.toolNames}`);
      }
      assert.ok(!first.turn.toolNames.some((n) => n.includes('web_search')));
      // The command ran: its output is in the next turn, and Codex printed the model's final answer.
      assert.match(second.turn.toolOutput, new RegExp(privacy ? PSEUDONYM : word));
      assert.match(run.out, new RegExp(`finished: .*${word}`));
      if (privacy) {
        for (const s of [first, second]) assert.ok(!s.raw.includes(SECRET), 'the secret reached the channel');
      }
      const call = await lastCall(program);
      assert.equal(call.status, 200);
      assert.equal(call.note, '未转发内置工具 web_search');
      assert.match(program.log(), /未转发内置工具 web_search/);
    });
  }
}

test('Codex calls a namespaced tool through a chat-only channel', async () => {
  const mark = channels.seen.length;
  const run = await codex(plain, 'gpt-5.4', 'scenario=goal');
  assert.equal(run.code, 0, run.out);
  const [, second] = turnsSince(mark, 'chat');
  // Codex ran goals.get_goal itself (an unknown call would come back as "unsupported call").
  assert.match(second.turn.toolOutput, /"goal"/);
  assert.doesNotMatch(second.turn.toolOutput, /unsupported call/);
  assert.match(run.out, /finished: /);
});

test('Codex applies a patch with its freeform tool through an Anthropic-only channel', async () => {
  const mark = channels.seen.length;
  // Codex offers its freeform apply_patch to the models it knows for it.
  const run = await codex(plain, 'gpt-5.5', 'scenario=patch');
  assert.equal(run.code, 0, run.out);
  const [first, second] = turnsSince(mark, 'anthropic');
  assert.ok(first.turn.toolNames.includes('apply_patch'));
  const patchTool = first.body.tools.find((t) => t.name === 'apply_patch');
  assert.deepEqual(patchTool.input_schema.required, ['input']);
  assert.equal(fs.readFileSync(path.join(run.work, 'note.txt'), 'utf8'), 'written through corvane\n');
  assert.match(second.turn.toolOutput, /note\.txt/);
  const call = await lastCall(plain);
  assert.equal(call.note, '未转发内置工具 tool_search、web_search');
});
