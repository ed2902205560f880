// Channels that ignore "stream": true and answer one whole JSON body, or end their stream after the finish reason
// without its closing event (message_stop, "[DONE]"), as several compatible providers do: through every bridge the
// official clients still get the stream they asked for, and the call is recorded as the success it was. A stream
// cut before its finish reason is the channel's failure, never a shorter answer.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { assertAnthropicRequest, assertChatRequest, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';
import { callsOf, responsesStream } from './bridge_support.mjs';

const KEY = 'cv-e2eStreamEndingsKey0123456789abcdefghijAB';
const CLAUDE = 'claude-bridge';
const GPT = 'gpt-chatonly';
let upstream, program;

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({
    access_key: KEY,
    channels: [
      { id: 'anthropic-only', name: 'Anthropic-only', kind: 'anthropic', base_url: upstream.base('anthropic-only'),
        api_key: 'sk-anth', models: [CLAUDE], enabled: true },
      { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
        models: [GPT], enabled: true, responses_api: 'chat', reasoning_param: 'off' },
    ],
  });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

const clients = (ua) => ({
  openai: new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0, defaultHeaders: { 'User-Agent': ua } }),
  anthropic: new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0, defaultHeaders: { 'User-Agent': ua } }),
});

const WEATHER = { name: 'get_weather', parameters: { type: 'object', properties: { city: { type: 'string' } } } };

// The four bridged directions, each reading a streamed answer as its client does: the text, the tool calls made
// and how the answer ended.
const DIRECTIONS = {
  'chat client, Anthropic channel': async ({ openai }, said) => {
    const s = openai.chat.completions.stream({ model: CLAUDE, messages: [{ role: 'user', content: said }],
      tools: [{ type: 'function', function: WEATHER }], stream_options: { include_usage: true } });
    const final = await s.finalChatCompletion();
    const m = final.choices[0].message;
    return { text: m.content ?? '', calls: (m.tool_calls ?? []).map((c) => [c.function.name, JSON.parse(c.function.arguments)]),
      end: final.choices[0].finish_reason };
  },
  'Responses client, Anthropic channel': async ({ openai }, said) => {
    const { final } = await responsesStream(openai, { model: CLAUDE, input: said, tools: [{ type: 'function', ...WEATHER }] });
    return { text: final.output_text, end: final.status,
      calls: final.output.filter((i) => i.type === 'function_call').map((c) => [c.name, JSON.parse(c.arguments)]) };
  },
  'Responses client, chat channel': async ({ openai }, said) => {
    const { final } = await responsesStream(openai, { model: GPT, input: said, tools: [{ type: 'function', ...WEATHER }] });
    return { text: final.output_text, end: final.status,
      calls: final.output.filter((i) => i.type === 'function_call').map((c) => [c.name, JSON.parse(c.arguments)]) };
  },
  'Anthropic client, chat channel': async ({ anthropic }, said) => {
    const final = await anthropic.messages.stream({ model: GPT, max_tokens: 256, messages: [{ role: 'user', content: said }],
      tools: [{ name: WEATHER.name, input_schema: WEATHER.parameters }] }).finalMessage();
    return { text: final.content.filter((b) => b.type === 'text').map((b) => b.text).join(''), end: final.stop_reason,
      calls: final.content.filter((b) => b.type === 'tool_use').map((b) => [b.name, b.input]) };
  },
};
const DONE = { 'chat client, Anthropic channel': ['stop', 'tool_calls'], 'Responses client, Anthropic channel': ['completed', 'completed'],
  'Responses client, chat channel': ['completed', 'completed'], 'Anthropic client, chat channel': ['end_turn', 'tool_use'] };

const SHORT = { 'chat client, Anthropic channel': 'o2a', 'Responses client, Anthropic channel': 'r2a',
  'Responses client, chat channel': 'r2c', 'Anthropic client, chat channel': 'a2o' };

function checkSent(mark) {
  const sent = upstream.seen.slice(mark).filter((s) => !s.path.startsWith('/v1/models'));
  for (const s of sent) (s.channel === 'anthropic-only' ? assertAnthropicRequest : assertChatRequest)(s);
  return sent;
}

test('a whole answer to a stream request, and a stream without its closing event, reach every client as a stream', { timeout: 60000 }, async () => {
  for (const [name, call] of Object.entries(DIRECTIONS)) {
    for (const how of ['ignore-stream', 'unclosed']) {
      // The history tells calls apart by the first 24 characters of their client's name.
      const ua = `se-${how}-${SHORT[name]}/1`;
      const c = clients(ua);
      const mark = upstream.seen.length;
      const plain = await call(c, `${how}: say hello`);
      assert.deepEqual(plain, { text: 'Hello', calls: [], end: DONE[name][0] }, `${name}, ${how}`);
      const tools = await call(c, `${how}: weather in Paris?`);
      assert.deepEqual(tools, { text: 'Let me check.', calls: [['get_weather', { city: 'Paris' }]], end: DONE[name][1] },
        `${name}, ${how}`);
      const sent = checkSent(mark);
      assert.equal(sent.length, 2);
      for (const s of sent) assert.equal(s.body.stream, true, `${name}: the channel was asked for a stream`);
      const rows = await callsOf(program, KEY, ua, 2);
      assert.deepEqual(rows.map((r) => [r.status, r.err ?? '']), [[200, ''], [200, '']], `${name}, ${how}`);
      assert.ok(rows.every((r) => r.tokens_out > 0), `${name}, ${how}: the channel's usage was read`);
    }
  }
});

test('a stream cut before its finish reason fails every client and is recorded as the channel\'s failure', { timeout: 60000 }, async () => {
  const ua = 'se-cut/1';
  const { openai, anthropic } = clients(ua);
  const cut = /上游流在回答结束前中断/;
  const isCut = (err) => cut.test(`${err?.message} ${JSON.stringify(err?.error ?? '')}`);
  const said = [{ role: 'user', content: 'drop it' }];
  await assert.rejects(openai.chat.completions.stream({ model: CLAUDE, messages: said }).finalChatCompletion(), isCut);
  for (const model of [CLAUDE, GPT]) {
    const { final } = await responsesStream(openai, { model, input: 'drop it' });
    assert.equal(final.status, 'failed', model);
    assert.match(final.error.message, cut);
  }
  await assert.rejects(anthropic.messages.stream({ model: GPT, max_tokens: 64, messages: said }).finalMessage(), isCut);
  const rows = await callsOf(program, KEY, ua, 4);
  assert.deepEqual(rows.map((r) => r.status), [502, 502, 502, 502]);
  for (const r of rows) assert.match(r.err, cut);
});
