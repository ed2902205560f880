// Claude Code, the real CLI from npm, on a model that only a chat-completions channel serves: the program writes
// each of Claude Code's Messages requests as a chat completion and the channel's answers back as the event stream
// Claude Code asked for, through a tool round trip (it runs a Bash command and the channel sees its output), with
// privacy off and on. Also the Anthropic SDK's newest request shapes on the same road, and a check that the
// translator's fixtures still cover everything the installed Claude Code sends.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';

import { capture, claudeCannotStart, fixtureFiles, runClaude, shapeOf, startChatChannel } from './claude_code_support.mjs';
import { assertChatRequest } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eClaudeCodeKey0123456789abcdefghijABCDE';
const MODEL = 'deepseek-chat';
const WHOLE = 'whole-chat';
const SECRET = 'Orion-hunter2-prod';
const PSEUDONYM = 'PWD_Q7X2';

const unavailable = await claudeCannotStart();
const opts = (timeout) => ({ timeout, skip: unavailable ? `Claude Code cannot start here: ${unavailable}` : false });

let chat, program, guarded;

before(async () => {
  if (unavailable) return;
  chat = await startChatChannel();
  const channels = [
    { id: 'chat', name: 'Chat', kind: 'openai', base_url: chat.base('chat'), api_key: 'sk-chat', models: [MODEL], enabled: true },
    { id: 'whole', name: 'Whole', kind: 'openai', base_url: chat.base('chat-whole'), api_key: 'sk-chat', models: [WHOLE],
      enabled: true },
  ];
  program = await startProgram({ access_key: KEY, channels });
  guarded = await startProgram({
    access_key: KEY, channels,
    privacy: { enabled: true, items: [{ name: 'db', value: SECRET, type: 'other', replace_mode: 'manual', replacement: PSEUDONYM, enabled: true }] },
  });
});

after(async () => {
  await program?.stop();
  await guarded?.stop();
  await chat?.close();
});

// The page of Claude Code's calls in `p`'s history (newest first), once `count` of them are there: a call is
// recorded just after its answer has been written.
async function claudeCalls(p, count) {
  const url = `${p.address}/api/calls?from=2000-01-01&to=2999-12-31&client=${encodeURIComponent('Claude Code')}`;
  for (let i = 0; ; i++) {
    const page = await (await fetch(url, { headers: { Authorization: `Bearer ${KEY}` } })).json();
    if (page.total >= count || i === 50) return page;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Runs Claude Code on `p` and returns its output with the chat requests the channel got meanwhile, each checked as
// a request a strict chat-completions provider accepts.
async function claudeThrough(p, { prompt, model = MODEL }) {
  const mark = chat.seen.length;
  const before = (await claudeCalls(p, 0)).total;
  const run = await runClaude({ baseURL: p.address, key: KEY, prompt, model });
  assert.equal(run.code, 0, `claude failed:\n${run.stdout}\n${run.stderr}`);
  const sent = chat.seen.slice(mark);
  for (const s of sent) {
    assertChatRequest(s);
    assert.equal(s.headers.authorization, 'Bearer sk-chat');
    assert.equal(s.headers['x-api-key'], undefined);
  }
  const calls = (await claudeCalls(p, before + sent.length)).calls.slice(0, sent.length);
  return { out: run.stdout, sent, calls };
}

// The main loop's calls: those that offer the Bash tool.
const mainLoop = (sent) => sent.filter((s) => (s.body.tools ?? []).some((t) => t.function.name === 'Bash'));

function checkRoundTrip(sent, command, output) {
  const loop = mainLoop(sent);
  assert.equal(loop.length, 2, `two turns of the main loop: ${loop.length}`);
  for (const s of loop) {
    assert.equal(s.body.stream, true, 'Claude Code streams');
    assert.deepEqual(s.body.stream_options, { include_usage: true });
    // Anthropic's own settings stay behind; its effort becomes the channel's thinking switch.
    for (const k of ['metadata', 'context_management', 'output_config', 'system', 'thinking']) assert.equal(s.body[k], undefined, k);
    assert.equal(s.body.enable_thinking, true);
    assert.ok(s.body.max_tokens > 0);
    assert.equal(s.body.messages[0].role, 'system');
    assert.ok(!JSON.stringify(s.body.messages[0]).includes('x-anthropic-billing-header'));
    assert.ok(!s.body.tools.some((t) => t.function.name === 'DeferredToolPlaceholder'));
  }
  const [first, second] = loop;
  assert.ok(!first.body.messages.some((m) => m.role === 'tool'));
  const asked = second.body.messages.find((m) => m.role === 'assistant' && m.tool_calls);
  assert.deepEqual(JSON.parse(asked.tool_calls[0].function.arguments).command, command);
  const result = second.body.messages.find((m) => m.role === 'tool');
  assert.equal(result.tool_call_id, asked.tool_calls[0].id);
  assert.equal(String(result.content).trim(), output);
}

test('Claude Code runs a Bash command through a chat-only channel, streamed', opts(180000), async () => {
  const word = `corvane-${crypto.randomBytes(4).toString('hex')}`;
  const { out, sent, calls } = await claudeThrough(program, { prompt: `Use Bash to run: echo ${word}` });
  assert.match(out, new RegExp(`The command printed: ${word}`));
  checkRoundTrip(sent, `echo ${word}`, word);
  for (const c of calls) {
    assert.deepEqual([c.path, c.model, c.channel, c.status, c.err ?? ''], ['/v1/messages', MODEL, 'Chat', 200, '']);
    assert.deepEqual([c.tokens_in, c.tokens_out, c.cache_read], [120, 9, 100]);
  }
});

test('with privacy on, the channel never sees the secret in the prompt, the tool call or the tool\'s output', opts(180000), async () => {
  const { out, sent } = await claudeThrough(guarded, { prompt: `Use Bash to run: echo ${SECRET}` });
  // The channel asked for `echo PWD_Q7X2`; Claude Code ran `echo Orion-hunter2-prod` and saw the secret, which went
  // back to the channel as the pseudonym and came back to Claude Code as the secret.
  assert.match(out, new RegExp(`The command printed: ${SECRET}`));
  for (const s of sent) assert.ok(!s.raw.includes(SECRET), 'the secret reached the channel');
  checkRoundTrip(sent, `echo ${PSEUDONYM}`, PSEUDONYM);
});

test('a channel that ignores "stream": true still gives Claude Code its stream', opts(180000), async () => {
  const word = `whole-${crypto.randomBytes(4).toString('hex')}`;
  const { out, sent, calls } = await claudeThrough(program, { prompt: `Use Bash to run: echo ${word}`, model: WHOLE });
  assert.match(out, new RegExp(`The command printed: ${word}`));
  assert.ok(mainLoop(sent).every((s) => s.body.stream === true));
  for (const c of calls) assert.equal(c.status, 200);
});

// The fixtures of the request translator are captured from Claude Code; an update of the CLI that sends something
// new fails here until the fixtures are captured again (node claude_code_support.mjs --update-fixtures) and the
// translation of the new field is decided.
test('the translator\'s fixtures still cover what Claude Code sends', opts(180000), async () => {
  const known = new Set();
  for (const f of fixtureFiles()) for (const s of shapeOf(f.body)) known.add(s);
  for (const scenario of ['default', 'tools']) {
    const { requests } = await capture(scenario);
    assert.ok(requests.length >= 2, scenario);
    const fresh = new Set();
    for (const r of requests) for (const s of shapeOf(r.body)) if (!known.has(s)) fresh.add(s);
    assert.deepEqual([...fresh], [], `Claude Code now sends what no fixture shows (${scenario})`);
  }
});

// The official SDK's request shapes beyond what Claude Code sends, on the same road.
test('the Anthropic SDK\'s newest request shapes over a chat-only channel', opts(60000), async () => {
  const anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
  const params = {
    model: MODEL, max_tokens: 2048,
    system: [{ type: 'text', text: 'Be brief.', cache_control: { type: 'ephemeral', ttl: '1h' } }],
    thinking: { type: 'adaptive', display: 'summarized' },
    output_config: { effort: 'low', format: { type: 'json_schema', schema: { type: 'object', properties: { a: { type: 'string' } } } } },
    metadata: { user_id: 'u-1' }, service_tier: 'auto',
    context_management: { edits: [{ type: 'clear_tool_uses_20250919' }] },
    tools: [{ name: 'lookup', description: 'Look a word up', strict: true, input_schema: { type: 'object', properties: { q: { type: 'string' } } } },
      { name: 'later', defer_loading: true, input_schema: { type: 'object' } }],
    tool_choice: { type: 'auto', disable_parallel_tool_use: true },
    messages: [{ role: 'user', content: [
      { type: 'image', source: { type: 'url', url: 'https://example.com/cat.png' } },
      { type: 'document', source: { type: 'text', media_type: 'text/plain', data: 'The notes.' }, title: 'notes' },
      { type: 'text', text: 'What is this?', cache_control: { type: 'ephemeral' } },
    ] }],
  };
  const mark = chat.seen.length;
  const whole = await anthropic.messages.create(params);
  const streamed = await anthropic.messages.stream(params).finalMessage();
  for (const m of [whole, streamed]) {
    assert.deepEqual(m.content.map((b) => [b.type, b.text]), [['text', 'ok']]);
    assert.equal(m.stop_reason, 'end_turn');
  }
  const sent = chat.seen.slice(mark);
  assert.equal(sent.length, 2);
  for (const s of sent) {
    assert.equal(s.body.metadata, undefined);
    assert.equal(s.body.parallel_tool_calls, false);
    assert.deepEqual(s.body.response_format.json_schema.schema, params.output_config.format.schema);
    assert.deepEqual(s.body.tools.map((t) => [t.function.name, t.function.strict]), [['lookup', true]]);
    assert.deepEqual(s.body.messages.map((m) => m.role), ['system', 'user']);
    assert.deepEqual(s.body.messages[1].content.map((p) => p.type), ['image_url', 'text', 'text']);
    assert.equal(s.body.messages[1].content[0].image_url.url, 'https://example.com/cat.png');
    assert.equal(s.body.thinking_budget, 2047);
  }
  // What a chat channel cannot do is refused by name, before anything reaches it.
  for (const tool of [{ type: 'web_search_20250305', name: 'web_search' }, { type: 'bash_20250124', name: 'bash' }]) {
    await assert.rejects(anthropic.messages.create({ ...params, tools: [tool] }), (err) => {
      assert.ok(err instanceof Anthropic.APIError, String(err));
      assert.equal(err.status, 400);
      assert.match(err.message, new RegExp(`tools\\[0\\] 的类型 "${tool.type}"`));
      return true;
    });
  }
  assert.equal(chat.seen.length, mark + 2);
});
