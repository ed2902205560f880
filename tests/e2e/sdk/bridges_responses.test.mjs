// The official OpenAI client calling Responses on a model whose channel offers only chat completions (the channel
// setting responses_api "chat"): the program sends a chat-completions request and answers in Responses form, whole
// or streamed. What chat completions cannot express is refused with a 400 rather than silently dropped. Every
// request the channel gets must be a chat-completions request.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { assertChatRequest, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';
import { callsOf, reasoningText, responsesStream, textOf } from './bridge_support.mjs';

const KEY = 'cv-e2eBridgeResponsesKey0123456789abcdefghij';
const MODEL = 'gpt-chatonly';
const SECRET = 'Orion-hunter2-prod';
let upstream, program, guarded, openai;

const channels = () => [
  { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
    models: [MODEL], enabled: true, responses_api: 'chat' },
  { id: 'anthropic-only', name: 'Anthropic-only', kind: 'anthropic', base_url: upstream.base('anthropic-only'),
    api_key: 'sk-anth', models: ['claude-bridge'], enabled: true },
];
const client = (p) => new OpenAI({ apiKey: KEY, baseURL: `${p.address}/v1`, maxRetries: 0 });

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({ access_key: KEY, channels: channels() });
  guarded = await startProgram({
    access_key: KEY, channels: channels(),
    privacy: {
      enabled: true,
      items: [{ name: 'db', value: SECRET, type: 'other', replace_mode: 'manual', replacement: 'PWD_Q7X2', enabled: true }],
    },
  });
  openai = client(program);
});

after(async () => {
  await program?.stop();
  await guarded?.stop();
  await upstream?.close();
});

// The requests the channel got since `mark`, each checked as a chat-completions request.
function sentSince(mark) {
  // The program's own model list fetches may come in between.
  const sent = upstream.seen.slice(mark).filter((s) => s.path !== '/v1/models');
  for (const s of sent) {
    assert.equal(s.channel, 'chat-only', `a request went to ${s.channel}`);
    assert.equal(s.headers.authorization, 'Bearer sk-chat');
    assertChatRequest(s);
    if (s.body.stream) assert.deepEqual(s.body.stream_options, { include_usage: true });
  }
  return sent;
}

// The channel reports 20 prompt tokens of which 6 cached, and 5 answer tokens.
const usageOf = (u) =>
  ({ input: u.input_tokens, cached: u.input_tokens_details?.cached_tokens, output: u.output_tokens, total: u.total_tokens });
const USAGE = { input: 20, cached: 6, output: 5, total: 25 };
const WEATHER = {
  type: 'function', name: 'get_weather', description: 'current weather',
  parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
};
const NOTE = { type: 'function', name: 'save_note', parameters: { type: 'object', properties: { note: { type: 'string' } } } };

const both = (c, params) => Promise.all([c.responses.create(params), responsesStream(c, params).then((s) => s.final)]);

test('the chat-only mock channel is what the OpenAI client accepts, and it has no Responses', async () => {
  const direct = new OpenAI({ apiKey: 'sk-chat', baseURL: `${upstream.base('chat-only')}/v1`, maxRetries: 0 });
  const tools = [{ type: 'function', function: { name: 'get_weather', parameters: WEATHER.parameters } }];
  for (const [said, extra] of [['hi', {}], ['weather?', { tools }], ['reason', {}]]) {
    const params = { model: MODEL, messages: [{ role: 'user', content: said }], ...extra };
    const whole = await direct.chat.completions.create(params);
    const streamed = await direct.chat.completions
      .stream({ ...params, stream_options: { include_usage: true } }).finalChatCompletion();
    const shape = ({ choices: [c], usage }) =>
      [c.message.content, c.message.tool_calls?.map((t) => t.function), c.finish_reason, usage];
    assert.deepEqual(shape(streamed), shape(whole));
  }
  await assert.rejects(direct.responses.create({ model: MODEL, input: 'hi' }), { status: 404 });
});

test('Responses, whole and streamed: text, usage, status', async () => {
  for (const [said, status, reason] of [['hi', 'completed', undefined], ['long one', 'incomplete', 'max_output_tokens']]) {
    const mark = upstream.seen.length;
    const params = {
      model: MODEL, instructions: 'be brief', max_output_tokens: 300, temperature: 0.2,
      input: [
        { role: 'developer', content: 'answer in English' }, { role: 'user', content: [{ type: 'input_text', text: said }] },
      ],
    };
    const whole = await openai.responses.create(params);
    const { final, text } = await responsesStream(openai, params);
    assert.equal(text, 'Hello');
    for (const r of [whole, final]) {
      assert.equal(r.object, 'response');
      assert.equal(r.model, MODEL);
      assert.equal(r.output_text, 'Hello');
      assert.equal(r.status, status);
      assert.equal(r.incomplete_details?.reason, reason);
      assert.deepEqual(usageOf(r.usage), USAGE);
    }
    const sent = sentSince(mark);
    assert.deepEqual(sent.map((s) => s.body.stream ?? false), [false, true]);
    for (const s of sent) {
      // instructions first, the developer turn as system text (in its own message or joined to the first)
      const system = s.body.messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)).join('\n');
      assert.match(system, /^be brief\s*answer in English$/);
      assert.equal(s.body.messages[0].role, 'system');
      const rest = s.body.messages.filter((m) => m.role !== 'system');
      assert.deepEqual(rest.map((m) => [m.role, textOf(m.content)]), [['user', said]]);
      assert.equal(s.body.max_tokens, 300);
      assert.equal(s.body.temperature, 0.2);
    }
  }
});

test('Responses function-call round trip, whole and streamed', async () => {
  for (const streamed of [false, true]) {
    const mark = upstream.seen.length;
    const call = (input) => {
      const params = { model: MODEL, input, tools: [WEATHER], tool_choice: 'auto' };
      return streamed ? responsesStream(openai, params).then((s) => s.final) : openai.responses.create(params);
    };
    const input = [{ role: 'user', content: 'weather in Paris?' }];
    const first = await call(input);
    assert.equal(first.status, 'completed');
    assert.equal(first.output_text, 'Let me check.');
    assert.deepEqual(first.output.map((i) => i.type), ['message', 'function_call']);
    const fc = first.output[1];
    assert.ok(fc.call_id);
    assert.equal(fc.name, 'get_weather');
    assert.deepEqual(JSON.parse(fc.arguments), { city: 'Paris' });

    // As clients do: the answer's items go back with the tool's output.
    input.push(...first.output, { type: 'function_call_output', call_id: fc.call_id, output: 'sunny' });
    const answer = await call(input);
    assert.equal(answer.output_text, 'The weather: sunny');

    const [one, two] = sentSince(mark);
    assert.deepEqual(one.body.tools,
      [{ type: 'function', function: { name: 'get_weather', description: 'current weather', parameters: WEATHER.parameters } }]);
    assert.equal(one.body.tool_choice, 'auto');
    const msgs = two.body.messages;
    assert.deepEqual(msgs.map((m) => m.role), ['user', 'assistant', 'tool']);
    assert.equal(textOf(msgs[1].content), 'Let me check.');
    assert.deepEqual(msgs[1].tool_calls.map((t) => [t.id, t.function.name, JSON.parse(t.function.arguments)]),
      [[fc.call_id, 'get_weather', { city: 'Paris' }]]);
    assert.deepEqual([msgs[2].tool_call_id, textOf(msgs[2].content)], [fc.call_id, 'sunny']);
  }
});

test('reasoning: the effort reaches the channel, and its reasoning comes back as a reasoning item', async () => {
  const mark = upstream.seen.length;
  for (const r of await both(openai, { model: MODEL, input: 'reason about it', reasoning: { effort: 'low' } })) {
    assert.deepEqual(r.output.map((i) => i.type), ['reasoning', 'message']);
    assert.equal(reasoningText(r.output[0]), 'thinking it over');
    assert.equal(r.output_text, 'Hello');
  }
  for (const s of sentSince(mark)) assert.equal(s.body.reasoning_effort, 'low');
});

// What chat completions cannot express would be silently lost: refused with a 400 naming it, for either kind of
// bridged channel, and the channel hears nothing of it.
test('what a bridge cannot carry is refused with a 400 that names it', async () => {
  const cases = [
    [{ previous_response_id: 'resp_123' }, /previous_response_id/],
    [{ input: [{ type: 'item_reference', id: 'msg_1' }] }, /item_reference/],
  ];
  const mark = upstream.seen.length;
  for (const model of [MODEL, 'claude-bridge']) {
    for (const [extra, pattern] of cases) {
      for (const stream of [false, true]) {
        await assert.rejects(openai.responses.create({ model, input: 'hi', stream, ...extra }), (err) => {
          assert.ok(err instanceof OpenAI.APIError, String(err));
          assert.equal(err.status, 400);
          assert.match(err.message, pattern);
          assert.match(err.error?.message, pattern);
          return true;
        }, `${model} ${JSON.stringify(extra)} stream=${stream}`);
      }
    }
  }
  assert.equal(upstream.seen.length, mark);
});

test('malformed channel streams still end well-formed for the client', { timeout: 30000 }, async () => {
  const mark = upstream.seen.length;
  const junk = await responsesStream(openai, { model: MODEL, input: 'junk' });
  assert.equal(junk.text, 'Hello');
  assert.equal(junk.final.status, 'completed');
  assert.deepEqual(usageOf(junk.final.usage), USAGE);
  for (const [said, pattern] of [['overload', /Overloaded/], ['drop', /上游流在回答结束前中断/]]) {
    const { final, events } = await responsesStream(openai, { model: MODEL, input: said, tools: [WEATHER] });
    assert.equal(events.at(-1).type, 'response.failed');
    assert.equal(final.status, 'failed');
    assert.match(final.error.message, pattern);
  }
  assert.equal(sentSince(mark).length, 3);
});

test('privacy: the channel sees the pseudonym, the client gets the value back, in function arguments too', async () => {
  const c = client(guarded);
  const prompt = `echo: the db password is ${SECRET}; keep ${SECRET} safe`;
  const mark = upstream.seen.length;
  const params = { model: MODEL, input: prompt, tools: [NOTE] };
  const whole = await c.responses.create(params);
  const streamed = await responsesStream(c, params);
  assert.equal(streamed.text, prompt);
  assert.deepEqual(JSON.parse(streamed.args), { note: prompt });
  for (const r of [whole, streamed.final]) {
    assert.equal(r.output_text, prompt);
    assert.deepEqual(JSON.parse(r.output.find((i) => i.type === 'function_call').arguments), { note: prompt });
  }
  const sent = sentSince(mark);
  assert.equal(sent.length, 2);
  for (const s of sent) {
    assert.ok(!s.raw.includes(SECRET), 'the value reached the channel');
    assert.match(s.raw, /PWD_Q7X2/);
  }
});

test('the call history records the bridged calls with their tokens', { timeout: 30000 }, async () => {
  const ua = 'bridge-history-check/2';
  const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0, defaultHeaders: { 'User-Agent': ua } });
  const mark = upstream.seen.length;
  await openai.responses.create({ model: MODEL, input: 'hi' });
  await responsesStream(openai, { model: MODEL, input: 'hi' });
  await responsesStream(openai, { model: MODEL, input: 'overload' });
  assert.equal(sentSince(mark).length, 3);
  const rows = await callsOf(program, KEY, ua, 3);
  assert.deepEqual(rows.map((l) => [l.path, l.model, l.channel, l.status]), [
    ['/v1/responses', MODEL, 'Chat-only', 200],
    ['/v1/responses', MODEL, 'Chat-only', 200],
    ['/v1/responses', MODEL, 'Chat-only', 502],
  ]);
  for (const l of rows.slice(0, 2)) assert.deepEqual([l.tokens_in, l.tokens_out, l.cache_read ?? 0], [20, 5, 6]);
  assert.match(rows[2].err, /Overloaded/);
});
