// Claude Code, the real CLI from npm, run against loopback stand-ins: a chat-completions channel scripted for its
// tool loop (behind the real program), and an Anthropic-speaking stand-in that records what Claude Code sends, the
// source of the request translator's fixtures. `node claude_code_support.mjs --update-fixtures` captures them
// anew from the installed Claude Code.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const CLAUDE = path.join(HERE, 'node_modules', '.bin', 'claude');
export const FIXTURES = path.join(HERE, '..', '..', 'translate', 'fixtures', 'claude_code');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Why Claude Code cannot run here, or null when it can.
export async function claudeCannotStart() {
  if (!fs.existsSync(CLAUDE)) return `${CLAUDE} is missing (run npm ci in tests/e2e/sdk)`;
  const r = await runProcess(CLAUDE, ['--version'], { env: { PATH: process.env.PATH, HOME: os.tmpdir() }, timeoutMs: 30000 })
    .catch((e) => ({ code: -1, stdout: '', stderr: String(e) }));
  return r.code === 0 ? null : `claude --version failed (${r.code}): ${r.stderr || r.stdout}`;
}

function runProcess(cmd, args, { env, cwd, timeoutMs }) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(cmd)} ${args.join(' ')} ran over ${timeoutMs} ms\nstdout: ${stdout}\nstderr: ${stderr}`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

// `claude -p prompt` in a fresh home and working directory (or `cwd`), talking only to `baseURL`: no telemetry, no
// update checks, no other traffic, one retry at most and short timeouts, so that a fault ends the run quickly.
export async function runClaude({ baseURL, key, prompt, model, env = {}, allowedTools = 'Bash', cwd, timeoutMs = 120000 }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-claude-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const vars = {
    PATH: process.env.PATH, HOME: home, CLAUDE_CONFIG_DIR: path.join(home, '.claude'), TMPDIR: root,
    ANTHROPIC_BASE_URL: baseURL, ANTHROPIC_API_KEY: key,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_TELEMETRY: '1', DISABLE_ERROR_REPORTING: '1',
    DISABLE_AUTOUPDATER: '1', CLAUDE_CODE_MAX_RETRIES: '1', API_TIMEOUT_MS: '30000',
    ...(model ? { ANTHROPIC_MODEL: model, ANTHROPIC_DEFAULT_HAIKU_MODEL: model } : {}),
    ...env,
  };
  try {
    return await runProcess(CLAUDE, ['-p', prompt, '--allowedTools', allowedTools],
      { env: vars, cwd: cwd ?? home, timeoutMs });
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// The command Claude Code is asked to run, from the user's text: "run: <command>" to the end of the line.
const commandIn = (text) => /run: (.+)$/m.exec(text)?.[1]?.trim();

const userTexts = (messages) => messages.filter((m) => m.role === 'user')
  .flatMap((m) => (typeof m.content === 'string' ? [m.content] : (m.content ?? []).map((p) => p.text ?? '')));

// A chat-completions channel for Claude Code's tool loop, at /<name>/v1/chat/completions. A call that offers Bash
// and has no tool result yet gets a Bash call of the command the prompt asks for; once the result is back, the
// answer repeats it. Other calls get "ok". Channels named "*whole*" answer every call with one whole JSON body,
// stream asked for or not, as some providers do.
export async function startChatChannel() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      const [, channel, ...rest] = req.url.split('/');
      const where = '/' + rest.join('/').split('?')[0];
      if (where !== '/v1/chat/completions') {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify({ error: { message: `no ${where} here`, type: 'invalid_request_error' } }));
      }
      const body = JSON.parse(raw || '{}');
      seen.push({ channel, path: where, headers: req.headers, body, raw });
      const messages = body.messages ?? [];
      const bash = (body.tools ?? []).some((t) => t.function?.name === 'Bash');
      const result = messages.filter((m) => m.role === 'tool').at(-1);
      const command = commandIn(userTexts(messages).join('\n'));
      let text, call;
      if (bash && command && !result) {
        text = 'Running it.';
        call = { id: `call_${seen.length}`, name: 'Bash', arguments: JSON.stringify({ command, description: 'Run the command' }) };
      } else {
        text = result ? `The command printed: ${String(result.content).trim()}` : 'ok';
      }
      const usage = { prompt_tokens: 120, completion_tokens: 9, total_tokens: 129, prompt_tokens_details: { cached_tokens: 100 } };
      const finish = call ? 'tool_calls' : 'stop';
      if (!body.stream || channel.includes('whole')) {
        const message = { role: 'assistant', content: text };
        if (call) message.tool_calls = [{ id: call.id, type: 'function', function: { name: call.name, arguments: call.arguments } }];
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify({ id: 'chatcmpl-cc', object: 'chat.completion', created: 1, model: body.model,
          choices: [{ index: 0, message, finish_reason: finish }], usage }));
      }
      const base = { id: 'chatcmpl-cc', object: 'chat.completion.chunk', created: 1, model: body.model };
      const chunk = (delta, finishReason = null) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finishReason }] });
      const chunks = [chunk({ role: 'assistant', content: '' }), ...[...text].map((c) => chunk({ content: c }))];
      if (call) {
        const a = call.arguments;
        chunks.push(chunk({ tool_calls: [{ index: 0, id: call.id, type: 'function', function: { name: call.name, arguments: '' } }] }));
        for (const piece of [a.slice(0, 5), a.slice(5, a.length - 3), a.slice(a.length - 3)]) {
          chunks.push(chunk({ tool_calls: [{ index: 0, function: { arguments: piece } }] }));
        }
      }
      chunks.push(chunk({}, finish), { ...base, choices: [], usage });
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const c of chunks) {
        res.write(`data: ${JSON.stringify(c)}\n\n`);
        await sleep(1);
      }
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    base: (name) => `http://127.0.0.1:${port}/${name}`,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// An Anthropic-speaking stand-in that records every request and answers Claude Code's main loop (the calls that
// offer Bash) from `script`: the n-th turn after n tool results plays script[n] (text, thinking and tool_use
// blocks; "CWD" in a tool input stands for `cwd`), then "All done."; every other call gets a short text.
export async function startCaptureChannel(script, { cwd = '' } = {}) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      const body = JSON.parse(raw || '{}');
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.url.startsWith('/v1/messages/count_tokens')) return res.end(JSON.stringify({ input_tokens: 123 }));
      if (!req.url.startsWith('/v1/messages')) {
        res.statusCode = 404;
        return res.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: 'not here' } }));
      }
      const messages = body.messages ?? [];
      const main = (body.tools ?? []).some((t) => t.name === 'Bash');
      const turn = messages.filter((m) => Array.isArray(m.content) && m.content.some((b) => b.type === 'tool_result')).length;
      const blocks = main && turn < script.length
        ? script[turn].map((b, k) => (b.type === 'tool_use'
          ? { ...b, id: `toolu_0${turn}${k}`, input: JSON.parse(JSON.stringify(b.input).replaceAll('CWD', cwd)) } : b))
        : [{ type: 'text', text: main ? 'All done.' : 'side answer' }];
      const stop = blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn';
      const usage = { input_tokens: 10, output_tokens: 5 };
      if (!body.stream) {
        return res.end(JSON.stringify({ id: `msg_${seen.length}`, type: 'message', role: 'assistant', model: body.model,
          content: blocks.map((b) => (b.type === 'thinking' ? { ...b, signature: 'c2lnbmF0dXJl' } : b)),
          stop_reason: stop, stop_sequence: null, usage }));
      }
      const events = [{ type: 'message_start', message: { id: `msg_${seen.length}`, type: 'message', role: 'assistant',
        model: body.model, content: [], stop_reason: null, stop_sequence: null, usage: { ...usage, output_tokens: 1 } } }];
      blocks.forEach((b, index) => {
        const delta = (d) => events.push({ type: 'content_block_delta', index, delta: d });
        if (b.type === 'text') {
          events.push({ type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
          delta({ type: 'text_delta', text: b.text });
        } else if (b.type === 'thinking') {
          events.push({ type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '', signature: '' } });
          delta({ type: 'thinking_delta', thinking: b.thinking });
          delta({ type: 'signature_delta', signature: 'c2lnbmF0dXJl' });
        } else {
          events.push({ type: 'content_block_start', index, content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} } });
          delta({ type: 'input_json_delta', partial_json: JSON.stringify(b.input) });
        }
        events.push({ type: 'content_block_stop', index });
      });
      events.push({ type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 5 } },
        { type: 'message_stop' });
      res.setHeader('Content-Type', 'text/event-stream');
      for (const e of events) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    baseURL: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// The scenarios the fixtures come from. "tools" walks Claude Code's tool search, an image read by its Read tool, a
// web search (which Claude Code makes as a call of its own with Anthropic's server tool) and a Bash command.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8DAwMDAAAAf+AP9' +
  'YHf3iQAAAABJRU5ErkJggg==', 'base64');
const BASH = { type: 'tool_use', name: 'Bash', input: { command: 'echo hi', description: 'Print hi' } };
export const SCENARIOS = {
  default: { prompt: 'Use Bash to run: echo hi', script: [[{ type: 'text', text: 'Running it.' }, BASH]] },
  tools: {
    prompt: 'Look around, read pic.png, search the web, then run: echo hi',
    allowedTools: 'Bash,Read,WebSearch,ToolSearch',
    files: { 'pic.png': PNG },
    script: [
      [{ type: 'thinking', thinking: 'I should load the tools first.' },
        { type: 'tool_use', name: 'ToolSearch', input: { query: 'select:WebSearch,WebFetch,TodoWrite' } }],
      [{ type: 'tool_use', name: 'Read', input: { file_path: 'CWD/pic.png' } }],
      [{ type: 'tool_use', name: 'WebSearch', input: { query: 'corvane relay' } }],
      [BASH],
    ],
  },
  custom_model: { prompt: 'Use Bash to run: echo hi', model: 'deepseek-chat', script: [[BASH]] },
  thinking_budget: { prompt: 'Say hi', model: 'claude-sonnet-4-5', env: { MAX_THINKING_TOKENS: '4000' }, script: [] },
  no_thinking: { prompt: 'Say hi', model: 'deepseek-chat', env: { CLAUDE_CODE_DISABLE_THINKING: '1' }, script: [] },
};

// Runs one scenario against the capture stand-in; returns the requests Claude Code sent and where it ran.
export async function capture(name) {
  const sc = SCENARIOS[name];
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-capture-'));
  const channel = await startCaptureChannel(sc.script, { cwd });
  try {
    for (const [f, bytes] of Object.entries(sc.files ?? {})) fs.writeFileSync(path.join(cwd, f), bytes);
    const r = await runClaude({ baseURL: channel.baseURL, key: 'sk-capture', prompt: sc.prompt, model: sc.model,
      env: { ...sc.env, CLAUDE_CODE_MAX_RETRIES: '0' }, allowedTools: sc.allowedTools, cwd });
    if (r.code !== 0) throw new Error(`claude failed (${r.code}):\n${r.stdout}\n${r.stderr}`);
    return { requests: channel.seen, cwd };
  } finally {
    await channel.close();
    fs.rmSync(cwd, { recursive: true, force: true });
  }
}

// A capture as a fixture: long texts shortened (their start kept), the machine's paths and identifiers replaced,
// the credential and the connection's own headers left out. The shape stays as Claude Code sent it.
export function trimCapture(req, cwd) {
  const shorten = (s, max) => (s.length > max ? `${s.slice(0, max - 20)} …[${s.length} chars]` : s);
  const scrub = (s) => s.replaceAll(cwd, '/home/user/project')
    .replace(/"device_id\\?":\\?"[0-9a-f]+/g, (m) => m.replace(/[0-9a-f]{16,}/, '0'.repeat(64)))
    .replace(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g, '00000000-0000-4000-8000-000000000000');
  const walk = (v, key, inSchema) => {
    if (typeof v === 'string') {
      return scrub(key === 'data' ? v : shorten(v, inSchema ? 60 : key === 'description' ? 160 : 400));
    }
    if (Array.isArray(v)) return v.map((x) => walk(x, key, inSchema));
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x, k, inSchema || k === 'input_schema')]));
    }
    return v;
  };
  const skip = new Set(['x-api-key', 'authorization', 'host', 'content-length', 'connection']);
  const headers = Object.fromEntries(Object.entries(req.headers).filter(([k]) => !skip.has(k)).map(([k, v]) => [k, scrub(v)]));
  return { url: req.url, headers, body: walk(req.body, '', false) };
}

// What a request is made of, as a set of names: its fields, message roles and fields, block types (also inside
// tool results and system blocks), tool fields and types, and the kinds of its settings.
export function shapeOf(body) {
  const out = new Set();
  const block = (where, b) => {
    out.add(`${where}:${b.type}`);
    for (const k of Object.keys(b)) out.add(`${where}:${b.type}.${k}`);
    if (b.source?.type) out.add(`${where}:${b.type}.source:${b.source.type}`);
    if (Array.isArray(b.content)) for (const c of b.content) block(`${where}:${b.type}.content`, c);
  };
  for (const [k, v] of Object.entries(body)) {
    out.add(`field:${k}`);
    if (v && typeof v === 'object' && !Array.isArray(v) && !['metadata', 'tool_choice'].includes(k)) {
      for (const [kk, vv] of Object.entries(v)) out.add(`${k}.${kk}${kk === 'type' ? `:${vv}` : ''}`);
    }
  }
  if (body.tool_choice) out.add(`tool_choice:${body.tool_choice.type}`);
  for (const s of Array.isArray(body.system) ? body.system : []) block('system', s);
  for (const m of body.messages ?? []) {
    for (const k of Object.keys(m)) out.add(`message:${m.role}.${k}`);
    out.add(`message:${m.role}.content:${typeof m.content === 'string' ? 'text' : 'blocks'}`);
    if (Array.isArray(m.content)) for (const b of m.content) block(`message:${m.role}`, b);
  }
  for (const t of body.tools ?? []) {
    out.add(`tool.type:${t.type ?? 'custom'}`);
    for (const k of Object.keys(t)) out.add(`tool:${k}`);
  }
  return out;
}

export function fixtureFiles() {
  return fs.readdirSync(FIXTURES).filter((f) => f.endsWith('.json')).sort()
    .map((f) => ({ name: f, ...JSON.parse(fs.readFileSync(path.join(FIXTURES, f), 'utf8')) }));
}

// Which capture of which scenario becomes which fixture.
const isMain = (r) => (r.body.tools ?? []).some((t) => t.name === 'Bash');
const resultOf = (r) => r.body.messages.at(-1)?.content?.find?.((b) => b.type === 'tool_result');
const PICKS = [
  ['first_turn.json', 'default', (r) => isMain(r) && !resultOf(r)],
  ['tool_result_turn.json', 'default', (r) => isMain(r) && resultOf(r)],
  ['tool_search_turn.json', 'tools', (r) => isMain(r) && resultOf(r)?.content?.[0]?.type === 'tool_reference'],
  ['image_result_turn.json', 'tools', (r) => isMain(r) && resultOf(r)?.content?.[0]?.type === 'image'],
  ['web_search_call.json', 'tools', (r) => (r.body.tools ?? []).some((t) => t.type?.startsWith('web_search'))],
  ['custom_model_turn.json', 'custom_model', (r) => isMain(r) && resultOf(r)],
  ['thinking_budget.json', 'thinking_budget', (r) => isMain(r)],
  ['no_thinking.json', 'no_thinking', (r) => isMain(r)],
];

async function updateFixtures() {
  fs.mkdirSync(FIXTURES, { recursive: true });
  const runs = {};
  for (const [file, scenario, pick] of PICKS) {
    runs[scenario] ??= await capture(scenario);
    const req = runs[scenario].requests.find(pick);
    if (!req) throw new Error(`${scenario}: no request for ${file}`);
    fs.writeFileSync(path.join(FIXTURES, file), `${JSON.stringify(trimCapture(req, runs[scenario].cwd), null, 1)}\n`);
    console.log(`wrote ${file}`);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href && process.argv.includes('--update-fixtures')) {
  await updateFixtures();
}
