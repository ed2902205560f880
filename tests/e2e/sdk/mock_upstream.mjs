// A scripted set of channels on one loopback server: the first path segment names the channel
// (http://127.0.0.1:PORT/<channel>/v1/...). Every request is recorded for the test's checks.
import assert from 'node:assert/strict';
import http from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function sse(res, events, { named = false, gap = 5 } = {}) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  for (const ev of events) {
    if (ev?.cut) { // the connection breaks mid-answer, once what came before has left
      await sleep(20);
      res.socket.destroy();
      return;
    }
    if (ev?.raw !== undefined) { // bytes as a careless channel sends them
      res.write(ev.raw);
      await sleep(gap);
      continue;
    }
    const data = typeof ev === 'string' ? ev : JSON.stringify(ev);
    const name = named && typeof ev === 'object' ? `event: ${ev.type}\n` : '';
    res.write(`${name}data: ${data}\n\n`);
    await sleep(gap); // events arrive apart, as from a real model
  }
  res.end();
}

function chatAnswer(model, text) {
  return {
    id: 'chatcmpl-1', object: 'chat.completion', created: 1, model,
    choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 11, completion_tokens: 2, total_tokens: 13 },
  };
}

function chatChunks(model, pieces) {
  const base = { id: 'chatcmpl-2', object: 'chat.completion.chunk', created: 1, model };
  return [
    ...pieces.map((p, i) => ({ ...base, choices: [{ index: 0, delta: i === 0 ? { role: 'assistant', content: p } : { content: p }, finish_reason: null }] })),
    { ...base, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] },
    { ...base, choices: [], usage: { prompt_tokens: 9, completion_tokens: pieces.length, total_tokens: 9 + pieces.length } },
    '[DONE]',
  ];
}

function responseObject(model, text, status) {
  return {
    id: 'resp_1', object: 'response', created_at: 1, status, model, output: status === 'completed'
      ? [{ id: 'msg_1', type: 'message', role: 'assistant', status: 'completed', content: [{ type: 'output_text', text, annotations: [] }] }]
      : [],
    usage: status === 'completed' ? { input_tokens: 8, output_tokens: 2, total_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens_details: { reasoning_tokens: 0 } } : null,
  };
}

function responsesEvents(model, pieces) {
  const text = pieces.join('');
  let seq = 0;
  const ev = (o) => ({ ...o, sequence_number: seq++ });
  return [
    ev({ type: 'response.created', response: responseObject(model, '', 'in_progress') }),
    ev({ type: 'response.output_item.added', output_index: 0, item: { id: 'msg_1', type: 'message', role: 'assistant', status: 'in_progress', content: [] } }),
    ev({ type: 'response.content_part.added', item_id: 'msg_1', output_index: 0, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } }),
    ...pieces.map((p) => ev({ type: 'response.output_text.delta', item_id: 'msg_1', output_index: 0, content_index: 0, delta: p })),
    ev({ type: 'response.output_text.done', item_id: 'msg_1', output_index: 0, content_index: 0, text }),
    ev({ type: 'response.completed', response: responseObject(model, text, 'completed') }),
  ];
}

function messageAnswer(model, text) {
  return {
    id: 'msg_1', type: 'message', role: 'assistant', model, content: [{ type: 'text', text }],
    stop_reason: 'end_turn', stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 2, cache_read_input_tokens: 4, cache_creation_input_tokens: 0 },
  };
}

function messageEvents(model, pieces) {
  return [
    { type: 'message_start', message: { ...messageAnswer(model, ''), content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } } },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    ...pieces.map((p) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: p } })),
    { type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: pieces.length } },
    { type: 'message_stop' },
  ];
}

function embedding(body) {
  const vec = new Float32Array([0.25, -0.5, 1]);
  const value = body.encoding_format === 'base64' ? Buffer.from(vec.buffer).toString('base64') : Array.from(vec);
  return { object: 'list', model: body.model, data: [{ object: 'embedding', index: 0, embedding: value }], usage: { prompt_tokens: 3, total_tokens: 3 } };
}

// An OpenAI-only channel answering translated Anthropic calls; the last user text picks the scenario.
function translatedScenario(res, body) {
  const last = [...(body.messages ?? [])].reverse().find((m) => m.role === 'user');
  const said = typeof last?.content === 'string' ? last.content : JSON.stringify(last?.content ?? '');
  const base = { id: 'chatcmpl-t', object: 'chat.completion.chunk', created: 1, model: body.model };
  const delta = (d, finish = null) => ({ ...base, choices: [{ index: 0, delta: d, finish_reason: finish }] });
  const usage = { ...base, choices: [], usage: { prompt_tokens: 21, completion_tokens: 7, total_tokens: 28 } };
  if (said.includes('tools')) {
    if (!body.stream) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ id: 'c', model: body.model, choices: [{ index: 0, finish_reason: 'tool_calls', message: { role: 'assistant', content: null, tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Paris"}' } }] } }], usage: usage.usage }));
    }
    return sse(res, [
      delta({ role: 'assistant', tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '' } }] }),
      delta({ tool_calls: [{ index: 0, function: { arguments: '{"city":' } }] }),
      delta({ tool_calls: [{ index: 1, id: 'call_2', type: 'function', function: { name: 'get_time', arguments: '{"tz":"CET"}' } }] }),
      delta({ tool_calls: [{ index: 0, function: { arguments: '"Paris"}' } }] }),
      delta({}, 'tool_calls'), usage, '[DONE]',
    ]);
  }
  const reasoning = said.includes('reason');
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ id: 'c', model: body.model, choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: 'Bonjour', ...(reasoning ? { reasoning_content: 'thinking it over' } : {}) } }], usage: usage.usage }));
  }
  return sse(res, [
    ...(reasoning ? [delta({ role: 'assistant', reasoning_content: 'thinking ' }), delta({ reasoning_content: 'it over' })] : []),
    delta({ content: 'Bon' }), delta({ content: 'jour' }), delta({}, 'stop'), usage, '[DONE]',
  ]);
}

// The text of the call's last user turn, as the channel received it.
export function lastUserText(body) {
  const turns = typeof body.input === 'string' ? [{ role: 'user', content: body.input }] : body.messages ?? body.input ?? [];
  const last = [...turns].reverse().find((m) => m.role === 'user');
  if (typeof last?.content === 'string') return last.content;
  return (last?.content ?? []).map((p) => p.text ?? '').join('');
}

// The echo channels answer with what they received, cut where the text's "cut=N" says (at N, or after every
// character for 0), so that tests can place a cut inside each pseudonym.
function echoPieces(said) {
  const cut = Number(/cut=(\d+)/.exec(said)?.[1] ?? 0);
  return cut === 0 ? [...said] : [said.slice(0, cut), said.slice(cut)];
}

// Two channels that each speak one protocol only, for the bridges: "anthropic-only" offers /v1/messages (and
// count_tokens), "chat-only" offers /v1/chat/completions. Both render the same scripted answer, picked from the
// call's first user text: "weather" asks for get_weather and then answers with the tool's result; "echo" repeats
// the text one character an event (and as save_note's argument when the call offers tools); "long" stops at the
// token limit; "junk" mixes lines that are not JSON into the stream; "overload" fails mid-stream; "drop" breaks the
// connection inside a tool call; "reject" answers 400; "ignore-stream" answers whole JSON to a stream request;
// "unclosed" ends the stream after its finish reason without its closing event (message_stop, "[DONE]"). A call
// asking for thinking gets some first.
export const BRIDGE_USAGE = {
  anthropic: { input_tokens: 10, cache_read_input_tokens: 4, cache_creation_input_tokens: 3, output_tokens: 5 },
  chat: { prompt_tokens: 20, completion_tokens: 5, total_tokens: 25, prompt_tokens_details: { cached_tokens: 6 } },
};

function plainText(content) {
  if (typeof content === 'string') return content;
  return (content ?? []).map((p) => (p.type === 'tool_result' ? '' : p.text ?? '')).join('');
}

function scriptedAnswer({ topic, toolResult, tools, thinking }) {
  const blocks = thinking ? [{ kind: 'thinking', text: 'thinking it over' }] : [];
  if (topic.includes('echo')) {
    blocks.push({ kind: 'text', text: topic, fine: true });
    if (tools) blocks.push({ kind: 'tool', id: 'echo1', name: 'save_note', input: { note: topic }, fine: true });
    return { blocks, stop: tools ? 'tool_use' : 'end_turn' };
  }
  if (topic.includes('weather') && toolResult === undefined) {
    blocks.push({ kind: 'text', text: 'Let me check.' });
    blocks.push({ kind: 'tool', id: 'w1', name: 'get_weather', input: { city: 'Paris' } });
    return { blocks, stop: 'tool_use' };
  }
  blocks.push({ kind: 'text', text: toolResult === undefined ? 'Hello' : `The weather: ${toolResult}` });
  return { blocks, stop: topic.includes('long') ? 'max_tokens' : 'end_turn' };
}

const halves = (s) => [s.slice(0, Math.ceil(s.length / 2)), s.slice(Math.ceil(s.length / 2))].filter(Boolean);
const JUNK = [{ raw: 'data: {"type": not json\n\n' }, { raw: ': keep-alive\n\n' }, { raw: 'no field here\n\n' }];

function anthropicMessage(model, { blocks, stop }) {
  const content = blocks.map((b) => {
    if (b.kind === 'text') return { type: 'text', text: b.text };
    if (b.kind === 'thinking') return { type: 'thinking', thinking: b.text, signature: 'c2lnbmF0dXJl' };
    return { type: 'tool_use', id: `toolu_${b.id}`, name: b.name, input: b.input };
  });
  return {
    id: 'msg_bridge1', type: 'message', role: 'assistant', model, content, stop_reason: stop, stop_sequence: null,
    usage: BRIDGE_USAGE.anthropic,
  };
}

function anthropicEvents(model, plan, topic) {
  const start = anthropicMessage(model, { blocks: [], stop: null });
  start.usage = { ...BRIDGE_USAGE.anthropic, output_tokens: 1 };
  const events = [{ type: 'message_start', message: start }, { type: 'ping' }];
  if (topic.includes('junk')) events.push(...JUNK);
  plan.blocks.forEach((b, index) => {
    const split = (s) => (b.fine ? [...s] : halves(s));
    const delta = (d) => ({ type: 'content_block_delta', index, delta: d });
    if (b.kind === 'text') {
      events.push({ type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      events.push(...split(b.text).map((t) => delta({ type: 'text_delta', text: t })));
    } else if (b.kind === 'thinking') {
      events.push({ type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '', signature: '' } });
      events.push(...split(b.text).map((t) => delta({ type: 'thinking_delta', thinking: t })));
      events.push(delta({ type: 'signature_delta', signature: 'c2lnbmF0dXJl' }));
    } else {
      const block = { type: 'tool_use', id: `toolu_${b.id}`, name: b.name, input: {} };
      events.push({ type: 'content_block_start', index, content_block: block });
      events.push(...split(JSON.stringify(b.input)).map((j) => delta({ type: 'input_json_delta', partial_json: j })));
    }
    if (topic.includes('junk')) events.push(...JUNK);
    events.push({ type: 'content_block_stop', index });
  });
  events.push({ type: 'message_delta', delta: { stop_reason: plan.stop, stop_sequence: null }, usage: { output_tokens: 5 } });
  events.push({ type: 'message_stop' });
  return events;
}

function anthropicOnly(res, path, body) {
  const json = (status, v) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(v));
  };
  const error = (status, type, message) => json(status, { type: 'error', error: { type, message } });
  if (path === '/v1/messages/count_tokens') return json(200, { input_tokens: 42 });
  if (path !== '/v1/messages') return error(404, 'not_found_error', 'Not found');
  const turns = body.messages ?? [];
  const topic = plainText(turns.find((m) => m.role === 'user')?.content);
  const last = turns.at(-1);
  const result = Array.isArray(last?.content) ? last.content.find((b) => b.type === 'tool_result') : undefined;
  const plan = scriptedAnswer({
    topic, tools: (body.tools ?? []).length > 0, thinking: body.thinking?.type === 'enabled',
    toolResult: result && (typeof result.content === 'string' ? result.content : plainText(result.content)),
  });
  if (topic.includes('reject')) return error(400, 'invalid_request_error', 'messages.0: this call is refused');
  if (!body.stream || topic.includes('ignore-stream')) return json(200, anthropicMessage(body.model, plan));
  if (topic.includes('unclosed')) return sse(res, anthropicEvents(body.model, plan, topic).slice(0, -1), { named: true });
  const started = anthropicEvents(body.model, { blocks: [], stop: null }, '').slice(0, 2);
  if (topic.includes('overload')) {
    return sse(res, [...started,
      { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
      { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Hel' } },
      { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } }], { named: true });
  }
  if (topic.includes('drop')) {
    return sse(res, [...started,
      { type: 'content_block_start', index: 0,
        content_block: { type: 'tool_use', id: 'toolu_d1', name: 'get_weather', input: {} } },
      { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: '{"city":"Pa' } },
      { cut: true }], { named: true });
  }
  return sse(res, anthropicEvents(body.model, plan, topic), { named: true, gap: plan.blocks.some((b) => b.fine) ? 1 : 5 });
}

const CHAT_FINISH = { end_turn: 'stop', max_tokens: 'length', tool_use: 'tool_calls' };

function chatMessage(model, { blocks, stop }) {
  const join = (kind) => blocks.filter((b) => b.kind === kind).map((b) => b.text).join('');
  const calls = blocks.filter((b) => b.kind === 'tool')
    .map((b) => ({ id: `call_${b.id}`, type: 'function', function: { name: b.name, arguments: JSON.stringify(b.input) } }));
  const message = { role: 'assistant', content: join('text') || null, refusal: null };
  if (join('thinking')) message.reasoning_content = join('thinking');
  if (calls.length) message.tool_calls = calls;
  return {
    id: 'chatcmpl-bridge1', object: 'chat.completion', created: 1, model,
    choices: [{ index: 0, message, finish_reason: CHAT_FINISH[stop], logprobs: null }], usage: BRIDGE_USAGE.chat,
  };
}

function chatEvents(model, plan, topic) {
  const base = { id: 'chatcmpl-bridge2', object: 'chat.completion.chunk', created: 1, model };
  const chunk = (delta, finish = null) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finish }] });
  const events = [chunk({ role: 'assistant', content: '' })];
  if (topic.includes('junk')) events.push(...JUNK);
  let tool = 0;
  for (const b of plan.blocks) {
    const split = (s) => (b.fine ? [...s] : halves(s));
    if (b.kind === 'text') events.push(...split(b.text).map((t) => chunk({ content: t })));
    else if (b.kind === 'thinking') events.push(...split(b.text).map((t) => chunk({ reasoning_content: t })));
    else {
      const index = tool++;
      const opened = { index, id: `call_${b.id}`, type: 'function', function: { name: b.name, arguments: '' } };
      events.push(chunk({ tool_calls: [opened] }));
      events.push(...split(JSON.stringify(b.input)).map((a) => chunk({ tool_calls: [{ index, function: { arguments: a } }] })));
    }
    if (topic.includes('junk')) events.push(...JUNK);
  }
  events.push(chunk({}, CHAT_FINISH[plan.stop]), { ...base, choices: [], usage: BRIDGE_USAGE.chat }, '[DONE]');
  return events;
}

function chatOnly(res, path, body) {
  const json = (status, v) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(v));
  };
  const error = (status, message) =>
    json(status, { error: { message, type: 'invalid_request_error', param: null, code: null } });
  if (path !== '/v1/chat/completions') return error(404, `Unknown path ${path}`);
  const turns = body.messages ?? [];
  const topic = plainText(turns.find((m) => m.role === 'user')?.content);
  const last = turns.at(-1);
  const plan = scriptedAnswer({
    topic, tools: (body.tools ?? []).length > 0, thinking: topic.includes('reason'),
    toolResult: last?.role === 'tool' ? plainText(last.content) : undefined,
  });
  if (topic.includes('reject')) return error(400, 'messages[0]: this call is refused');
  if (!body.stream || topic.includes('ignore-stream')) return json(200, chatMessage(body.model, plan));
  if (topic.includes('unclosed')) return sse(res, chatEvents(body.model, plan, topic).slice(0, -1));
  const started = chatEvents(body.model, { blocks: [], stop: 'end_turn' }, '').slice(0, 1);
  const base = { id: 'chatcmpl-bridge2', object: 'chat.completion.chunk', created: 1, model: body.model };
  if (topic.includes('overload')) {
    return sse(res, [...started, { ...base, choices: [{ index: 0, delta: { content: 'Hel' }, finish_reason: null }] },
      { error: { message: 'Overloaded', type: 'server_error', code: 'overloaded' } }]);
  }
  if (topic.includes('drop')) {
    return sse(res, [...started,
      { ...base, choices: [{ index: 0, finish_reason: null, delta: { tool_calls: [
        { index: 0, id: 'call_d1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Pa' } }] } }] },
      { cut: true }]);
  }
  return sse(res, chatEvents(body.model, plan, topic), { gap: plan.blocks.some((b) => b.fine) ? 1 : 5 });
}

// Gemini's reporting of the same answer: prompt 20 (6 of it cached), 5 answer tokens and 3 of thinking.
const GEMINI_USAGE = { promptTokenCount: 20, candidatesTokenCount: 5, thoughtsTokenCount: 3, cachedContentTokenCount: 6, totalTokenCount: 28 };
const GEMINI_FINISH = { end_turn: 'STOP', tool_use: 'STOP', max_tokens: 'MAX_TOKENS' };

function geminiParts(blocks) {
  return blocks.map((b) => {
    if (b.kind === 'text') return { text: b.text };
    if (b.kind === 'thinking') return { text: b.text, thought: true };
    return { functionCall: { name: b.name, args: b.input } };
  });
}

function geminiAnswer(model, { blocks, stop }) {
  return {
    candidates: [{ content: { role: 'model', parts: geminiParts(blocks) }, finishReason: GEMINI_FINISH[stop], index: 0 }],
    usageMetadata: GEMINI_USAGE, modelVersion: model, responseId: 'gem-resp-1',
  };
}

// One event per piece of text (a function call comes whole, as Gemini sends it), the finish reason and usage last.
function geminiEvents(model, plan) {
  const event = (parts, last = false) => ({
    raw: `data: ${JSON.stringify({
      candidates: [{ content: { role: 'model', parts }, ...(last ? { finishReason: GEMINI_FINISH[plan.stop] } : {}), index: 0 }],
      usageMetadata: last ? GEMINI_USAGE : { promptTokenCount: 20, totalTokenCount: 20 }, modelVersion: model, responseId: 'gem-resp-2',
    })}\r\n\r\n`,
  });
  const events = [];
  for (const b of plan.blocks) {
    const split = (s) => (b.fine ? [...s] : halves(s));
    if (b.kind === 'tool') events.push(event(geminiParts([b])));
    else for (const piece of split(b.text)) events.push(event(geminiParts([{ ...b, text: piece }])));
  }
  events.push(event([], true));
  return events;
}

function geminiText(parts) {
  return (parts ?? []).filter((p) => typeof p.text === 'string' && !p.thought).map((p) => p.text).join('');
}

// "gemini-only" offers Gemini's API alone (/v1beta/models/{model}:generateContent, :streamGenerateContent?alt=sse,
// :countTokens and the model list), rendering the same scripted answers as the two channels above.
function geminiOnly(res, path, body) {
  const json = (status, v) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(v));
  };
  const error = (status, message) => json(status, { error: { code: status, message, status: 'INVALID_ARGUMENT' } });
  const [route, query = ''] = path.split('?');
  if (route === '/v1beta/models') {
    return json(200, { models: [
      { name: 'models/gemini-bridge', supportedGenerationMethods: ['generateContent', 'countTokens'] },
      { name: 'models/text-embedding-004', supportedGenerationMethods: ['embedContent'] }] });
  }
  const m = /^\/v1beta\/models\/([^:]+):(generateContent|streamGenerateContent|countTokens)$/.exec(route);
  if (!m) return error(404, `Unknown path ${path}`);
  const [, model, action] = m;
  if (action === 'countTokens') return json(200, { totalTokens: 42 });
  const turns = body.contents ?? [];
  const topic = geminiText(turns.find((c) => c.role === 'user')?.parts);
  const last = turns.at(-1);
  const response = (last?.parts ?? []).find((p) => p.functionResponse)?.functionResponse?.response;
  const plan = scriptedAnswer({
    topic, tools: (body.tools ?? []).length > 0,
    thinking: body.generationConfig?.thinkingConfig?.includeThoughts === true,
    toolResult: response === undefined ? undefined : (typeof response.result === 'string' ? response.result : JSON.stringify(response)),
  });
  if (topic.includes('reject')) return error(400, 'contents[0]: this call is refused');
  if (action === 'generateContent') return json(200, geminiAnswer(decodeURIComponent(model), plan));
  if (query !== 'alt=sse') return error(400, 'this channel streams with alt=sse only');
  return sse(res, geminiEvents(decodeURIComponent(model), plan), { gap: plan.blocks.some((b) => b.fine) ? 1 : 5 });
}

// A channel that says yes and then nothing: 200, a stream that names the assistant's role and ends (a whole answer
// with empty content).
function hollow(res, body) {
  const base = { id: 'chatcmpl-hollow', object: 'chat.completion.chunk', created: 1, model: body.model };
  if (body.stream) return sse(res, [{ ...base, choices: [{ index: 0, delta: { role: 'assistant' }, finish_reason: null }] }, '[DONE]']);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(chatAnswer(body.model, '')));
}

export async function startMockUpstream() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      const [, channel, ...rest] = req.url.split('/');
      const path = '/' + rest.join('/');
      let body = {};
      try { body = JSON.parse(raw); } catch { /* recorded as is */ }
      seen.push({ channel, path, headers: req.headers, body, raw });
      // A key pool's refused key: "keyed" channels answer 401 to any key that says "revoked".
      if (channel.startsWith('keyed') && /revoked/.test(req.headers.authorization ?? req.headers['x-goog-api-key'] ?? '')) {
        res.writeHead(401, { 'Content-Type': 'application/json' });
        res.end('{"error":{"message":"invalid api key","type":"authentication_error"}}');
        return;
      }
      // A channel that serves another model than the one asked for, and says so in its answers.
      if (channel.startsWith('swapped') && body && typeof body === 'object') body = { ...body, model: 'qwen2.5-7b-instruct' };
      if (channel === 'fail') {
        res.writeHead(503, { 'Content-Type': 'application/json', 'Retry-After': '1' });
        res.end('{"error":{"message":"overloaded"}}');
        return;
      }
      if (channel.startsWith('hollow')) return hollow(res, body);
      if (channel === 'oai') return translatedScenario(res, body);
      if (channel.startsWith('anthropic-only')) return anthropicOnly(res, path, body);
      if (channel.startsWith('chat-only')) return chatOnly(res, path, body);
      if (channel.startsWith('gemini-only')) return geminiOnly(res, path, body);
      const echo = channel.startsWith('echo');
      const text = echo ? lastUserText(body) : channel === 'pinned' ? 'from pinned' : 'Hello';
      const pieces = echo ? echoPieces(text) : channel === 'pinned' ? ['from ', 'pinned'] : ['Hel', 'lo'];
      const gap = echo ? 1 : 5;
      if (path === '/v1/chat/completions') {
        if (body.stream) return sse(res, chatChunks(body.model, pieces), { gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(chatAnswer(body.model, text)));
      }
      if (path === '/v1/responses') {
        if (body.stream) return sse(res, responsesEvents(body.model, pieces), { named: true, gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(responseObject(body.model, text, 'completed')));
      }
      if (path === '/v1/embeddings') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(embedding(body)));
      }
      if (path === '/v1/messages') {
        if (body.stream) return sse(res, messageEvents(body.model, pieces), { named: true, gap });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(messageAnswer(body.model, text)));
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":{"message":"no such path"}}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    base: (channel) => `http://127.0.0.1:${port}/${channel}`,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// What a channel of each protocol accepts. The bridges' requests are held to these in every test, since a real
// provider refuses a request that breaks them (Anthropic also refuses fields it does not know).
const ANTHROPIC_FIELDS = new Set(['model', 'messages', 'max_tokens', 'system', 'metadata', 'stop_sequences', 'stream',
  'temperature', 'top_p', 'top_k', 'tools', 'tool_choice', 'thinking', 'service_tier']);

function assertAnthropicBlocks(content, role, where) {
  if (typeof content === 'string') return assert.ok(content.length > 0, `empty text in ${where}`);
  assert.ok(Array.isArray(content) && content.length > 0, `no content in ${where}`);
  for (const b of content) {
    if (b.type === 'text') assert.ok(typeof b.text === 'string' && b.text.length > 0, `empty text block in ${where}`);
    else if (b.type === 'image') assert.ok(['base64', 'url'].includes(b.source?.type), `image source in ${where}`);
    else if (b.type === 'tool_use') {
      assert.equal(role, 'assistant', `tool_use outside an assistant turn in ${where}`);
      assert.ok(b.id && b.name && b.input && typeof b.input === 'object' && !Array.isArray(b.input), `tool_use in ${where}`);
    } else if (b.type === 'tool_result') {
      assert.equal(role, 'user', `tool_result outside a user turn in ${where}`);
      assert.ok(b.tool_use_id, `tool_result without tool_use_id in ${where}`);
      if (typeof b.content !== 'string' && b.content !== undefined) assertAnthropicBlocks(b.content, role, where);
    } else assert.ok(['thinking', 'redacted_thinking'].includes(b.type) && role === 'assistant', `block ${b.type} in ${where}`);
  }
}

export function assertAnthropicRequest(seen) {
  const b = seen.body;
  const where = `${seen.path}: ${seen.raw}`;
  assert.ok(['/v1/messages', '/v1/messages/count_tokens'].includes(seen.path), where);
  for (const k of Object.keys(b)) assert.ok(ANTHROPIC_FIELDS.has(k), `field ${k} in ${where}`);
  assert.ok(typeof b.model === 'string' && b.model, where);
  if (seen.path === '/v1/messages') assert.ok(Number.isInteger(b.max_tokens) && b.max_tokens > 0, `max_tokens in ${where}`);
  else assert.equal(b.max_tokens, undefined, where);
  if (typeof b.system !== 'string' && b.system !== undefined) {
    for (const s of b.system) assert.ok(s.type === 'text' && s.text, `system block in ${where}`);
  }
  assert.ok(Array.isArray(b.messages) && b.messages.length > 0, `no messages in ${where}`);
  assert.equal(b.messages[0].role, 'user', `first turn in ${where}`);
  b.messages.forEach((m, i) => {
    assert.equal(m.role, i % 2 === 0 ? 'user' : 'assistant', `turns do not alternate in ${where}`);
    assertAnthropicBlocks(m.content, m.role, where);
    // Every tool_use is answered by a tool_result in the very next turn, and every tool_result answers one.
    const uses = (Array.isArray(m.content) ? m.content : []).filter((c) => c.type === 'tool_use').map((c) => c.id);
    const next = b.messages[i + 1];
    const results = (Array.isArray(next?.content) ? next.content : [])
      .filter((c) => c.type === 'tool_result').map((c) => c.tool_use_id);
    if (next && m.role === 'assistant') assert.deepEqual([...results].sort(), [...uses].sort(), `tool ids in ${where}`);
  });
  for (const t of b.tools ?? []) {
    assert.ok(t.name && t.input_schema?.type === 'object' && t.function === undefined, `tool in ${where}`);
  }
  if (b.tool_choice !== undefined) {
    assert.ok(['auto', 'any', 'none', 'tool'].includes(b.tool_choice.type), where);
    for (const k of Object.keys(b.tool_choice)) {
      assert.ok(['type', 'name', 'disable_parallel_tool_use'].includes(k), `tool_choice.${k} in ${where}`);
    }
  }
  for (const k of Object.keys(b.metadata ?? {})) assert.equal(k, 'user_id', `metadata.${k} in ${where}`);
  if (b.temperature !== undefined) assert.ok(b.temperature >= 0 && b.temperature <= 1, `temperature in ${where}`);
  if (b.thinking?.type !== 'disabled' && b.thinking !== undefined) {
    assert.equal(b.thinking.type, 'enabled', where);
    assert.ok(b.thinking.budget_tokens >= 1024 && b.thinking.budget_tokens < b.max_tokens, `budget in ${where}`);
    for (const k of ['temperature', 'top_p', 'top_k']) assert.equal(b[k], undefined, `${k} with thinking in ${where}`);
  }
}

// Responses fields have no place in a chat-completions request.
const RESPONSES_ONLY = ['input', 'instructions', 'max_output_tokens', 'text', 'reasoning', 'previous_response_id',
  'conversation', 'background', 'include', 'truncation', 'prompt'];

export function assertChatRequest(seen) {
  const b = seen.body;
  const where = `${seen.path}: ${seen.raw}`;
  assert.equal(seen.path, '/v1/chat/completions', where);
  for (const k of RESPONSES_ONLY) assert.equal(b[k], undefined, `field ${k} in ${where}`);
  assert.ok(typeof b.model === 'string' && b.model, where);
  assert.ok(Array.isArray(b.messages) && b.messages.length > 0, `no messages in ${where}`);
  const open = new Set(); // tool calls of the last assistant turn that no tool message answered yet
  for (const m of b.messages) {
    assert.ok(['system', 'developer', 'user', 'assistant', 'tool'].includes(m.role), `role ${m.role} in ${where}`);
    const parts = typeof m.content === 'string' || m.content == null ? [] : m.content;
    for (const p of parts) assert.ok(['text', 'image_url'].includes(p.type), `part ${p.type} in ${where}`);
    if (m.role === 'tool') {
      assert.ok(open.delete(m.tool_call_id), `tool message for an unknown call in ${where}`);
      continue;
    }
    assert.equal(open.size, 0, `tool calls left unanswered in ${where}`);
    if (m.role === 'assistant') {
      for (const c of m.tool_calls ?? []) {
        assert.ok(c.id && c.type === 'function' && c.function?.name, `tool call in ${where}`);
        JSON.parse(c.function.arguments);
        open.add(c.id);
      }
      assert.ok(m.content != null || open.size > 0, `empty assistant turn in ${where}`);
    } else assert.ok(m.content != null && m.content !== '', `empty ${m.role} turn in ${where}`);
  }
  for (const t of b.tools ?? []) assert.ok(t.type === 'function' && t.function?.name, `tool in ${where}`);
  if (b.stream_options !== undefined) assert.ok(b.stream === true, `stream_options without stream in ${where}`);
}

// What Gemini accepts: user and model turns that alternate from a user turn, parts that each hold one thing, a
// function response for every call of the turn before, and no field of the other protocols.
export function assertGeminiRequest(seen) {
  const b = seen.body;
  const where = `${seen.path}: ${seen.raw}`;
  assert.match(seen.path, /^\/v1beta\/models\/[^:]+:(generateContent|streamGenerateContent\?alt=sse|countTokens)$/, where);
  for (const k of Object.keys(b)) {
    assert.ok(['contents', 'systemInstruction', 'tools', 'toolConfig', 'generationConfig', 'safetySettings',
      'cachedContent', 'generateContentRequest'].includes(k), `field ${k} in ${where}`);
  }
  assert.ok(Array.isArray(b.contents) && b.contents.length > 0, `no contents in ${where}`);
  assert.equal(b.contents[0].role, 'user', `first turn in ${where}`);
  b.contents.forEach((c, i) => {
    assert.equal(c.role, i % 2 === 0 ? 'user' : 'model', `turns do not alternate in ${where}`);
    assert.ok(Array.isArray(c.parts) && c.parts.length > 0, `empty turn in ${where}`);
    for (const p of c.parts) {
      const kinds = ['text', 'inlineData', 'fileData', 'functionCall', 'functionResponse'].filter((k) => p[k] !== undefined);
      assert.equal(kinds.length, 1, `part ${JSON.stringify(p)} in ${where}`);
      if (p.functionCall) assert.ok(c.role === 'model' && p.functionCall.name && typeof p.functionCall.args === 'object', where);
      if (p.functionResponse) assert.ok(c.role === 'user' && p.functionResponse.name && typeof p.functionResponse.response === 'object', where);
    }
    const calls = c.parts.filter((p) => p.functionCall).map((p) => p.functionCall.name);
    const next = b.contents[i + 1];
    if (next && calls.length) {
      assert.deepEqual(next.parts.filter((p) => p.functionResponse).map((p) => p.functionResponse.name).sort(), [...calls].sort(),
        `function responses in ${where}`);
    }
  });
  if (b.systemInstruction !== undefined) {
    assert.ok(b.systemInstruction.parts?.every((p) => typeof p.text === 'string'), `systemInstruction in ${where}`);
  }
  for (const t of b.tools ?? []) {
    for (const f of t.functionDeclarations ?? []) assert.ok(f.name && !f.type && !f.function, `declaration in ${where}`);
  }
}
