// The content of an answer, put together from its stream events (chat chunks, Responses events, Anthropic events)
// or read from its JSON body: the text, the reasoning and the tool calls, each apart.

export interface ToolCall {
  id: string;
  name: string;
  args: string;
}

export interface Assembled {
  text: string;
  reasoning: string;
  tools: ToolCall[];
  /** "stream" when built from events, "json" from a whole answer, "" when the body is neither. */
  source: 'stream' | 'json' | '';
  events: number;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

class Builder {
  text = '';
  reasoning = '';
  private tools = new Map<string, ToolCall>();

  tool(key: string): ToolCall {
    let t = this.tools.get(key);
    if (!t) {
      t = { id: '', name: '', args: '' };
      this.tools.set(key, t);
    }
    return t;
  }

  result(source: Assembled['source'], events: number): Assembled {
    return { text: this.text, reasoning: this.reasoning, tools: [...this.tools.values()], source, events };
  }
}

function chatChunk(b: Builder, o: Obj): void {
  for (const c of arr(o.choices)) {
    if (!isObj(c)) continue;
    const d = isObj(c.delta) ? c.delta : isObj(c.message) ? c.message : null;
    if (!d) continue;
    b.text += str(d.content);
    b.reasoning += str(d.reasoning_content) + str(d.reasoning);
    for (const tc of arr(d.tool_calls)) {
      if (!isObj(tc)) continue;
      const t = b.tool(`chat:${String(tc.index ?? tc.id ?? 0)}`);
      if (tc.id) t.id = str(tc.id);
      const fn = isObj(tc.function) ? tc.function : {};
      if (fn.name) t.name = str(fn.name);
      t.args += str(fn.arguments);
    }
  }
}

function responsesEvent(b: Builder, o: Obj, type: string): void {
  switch (type) {
    case 'response.output_text.delta':
    case 'response.refusal.delta':
      b.text += str(o.delta);
      break;
    case 'response.reasoning_summary_text.delta':
    case 'response.reasoning_text.delta':
      b.reasoning += str(o.delta);
      break;
    case 'response.output_item.added':
    case 'response.output_item.done': {
      const item = isObj(o.item) ? o.item : {};
      if (item.type === 'function_call' || item.type === 'custom_tool_call') {
        const t = b.tool(`resp:${String(o.output_index ?? item.id)}`);
        t.id = str(item.call_id) || str(item.id) || t.id;
        t.name = str(item.name) || t.name;
        // The finished item carries the whole arguments; prefer them to the pieces.
        if (type === 'response.output_item.done' && str(item.arguments)) t.args = str(item.arguments);
      }
      break;
    }
    case 'response.function_call_arguments.delta':
      b.tool(`resp:${String(o.output_index ?? o.item_id)}`).args += str(o.delta);
      break;
  }
}

function anthropicEvent(b: Builder, o: Obj, type: string): void {
  if (type === 'content_block_start') {
    const block = isObj(o.content_block) ? o.content_block : {};
    if (block.type === 'tool_use' || block.type === 'server_tool_use') {
      const t = b.tool(`msg:${String(o.index)}`);
      t.id = str(block.id);
      t.name = str(block.name);
    } else if (block.type === 'text') {
      b.text += str(block.text);
    } else if (block.type === 'thinking') {
      b.reasoning += str(block.thinking);
    }
  } else if (type === 'content_block_delta') {
    const d = isObj(o.delta) ? o.delta : {};
    if (d.type === 'text_delta') b.text += str(d.text);
    else if (d.type === 'thinking_delta') b.reasoning += str(d.thinking);
    else if (d.type === 'input_json_delta') b.tool(`msg:${String(o.index)}`).args += str(d.partial_json);
  }
}

function fromEvent(b: Builder, data: Obj, eventName: string): void {
  const type = str(data.type) || eventName;
  if (type.startsWith('response.')) responsesEvent(b, data, type);
  else if (type.startsWith('content_block_') || type.startsWith('message_')) anthropicEvent(b, data, type);
  else if ('choices' in data) chatChunk(b, data);
}

function fromJSON(b: Builder, o: Obj): void {
  // Chat completion
  if (Array.isArray(o.choices)) {
    for (const c of o.choices) {
      if (!isObj(c) || !isObj(c.message)) continue;
      const m = c.message;
      if (Array.isArray(m.content)) {
        for (const part of m.content) if (isObj(part)) b.text += str(part.text);
      } else b.text += str(m.content);
      b.reasoning += str(m.reasoning_content) + str(m.reasoning);
      arr(m.tool_calls).forEach((tc, i) => {
        if (!isObj(tc)) return;
        const t = b.tool(`chat:${i}`);
        const fn = isObj(tc.function) ? tc.function : {};
        t.id = str(tc.id);
        t.name = str(fn.name);
        t.args = str(fn.arguments);
      });
    }
    return;
  }
  // Responses
  if (Array.isArray(o.output)) {
    o.output.forEach((item, i) => {
      if (!isObj(item)) return;
      if (item.type === 'message') {
        for (const part of arr(item.content)) if (isObj(part)) b.text += str(part.text) || str(part.refusal);
      } else if (item.type === 'reasoning') {
        for (const part of [...arr(item.summary), ...arr(item.content)]) if (isObj(part)) b.reasoning += str(part.text);
      } else if (item.type === 'function_call' || item.type === 'custom_tool_call') {
        const t = b.tool(`resp:${i}`);
        t.id = str(item.call_id) || str(item.id);
        t.name = str(item.name);
        t.args = str(item.arguments) || str(item.input);
      }
    });
    return;
  }
  // Anthropic message
  if (Array.isArray(o.content)) {
    o.content.forEach((block, i) => {
      if (!isObj(block)) return;
      if (block.type === 'text') b.text += str(block.text);
      else if (block.type === 'thinking') b.reasoning += str(block.thinking);
      else if (block.type === 'tool_use' || block.type === 'server_tool_use') {
        const t = b.tool(`msg:${i}`);
        t.id = str(block.id);
        t.name = str(block.name);
        t.args = JSON.stringify(block.input ?? {});
      }
    });
  }
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The content of an answer body (SSE stream or JSON); empty fields where it has none. */
export function assemble(body: string): Assembled {
  const b = new Builder();
  const trimmed = body.trimStart();
  if (trimmed.startsWith('{')) {
    const o = parse(trimmed);
    if (isObj(o)) {
      fromJSON(b, o);
      return b.result('json', 0);
    }
  }
  let events = 0;
  let eventName = '';
  let data: string[] = [];
  const flush = () => {
    if (data.length) {
      const payload = data.join('\n');
      if (payload !== '[DONE]') {
        const o = parse(payload);
        if (isObj(o)) {
          events++;
          fromEvent(b, o, eventName);
        }
      }
    }
    data = [];
    eventName = '';
  };
  for (const raw of body.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '') flush();
    else if (line.startsWith('data:')) data.push(line.slice(line[5] === ' ' ? 6 : 5));
    else if (line.startsWith('event:')) eventName = line.slice(6).trim();
  }
  flush();
  return b.result(events > 0 ? 'stream' : '', events);
}

/** The JSON text indented when it is JSON (and not huge), else as it is. */
export function pretty(text: string): string {
  if (!text || text.length > 2_000_000) return text;
  const t = text.trimStart();
  if (!t.startsWith('{') && !t.startsWith('[')) return text;
  const o = parse(t);
  return o === undefined ? text : JSON.stringify(o, null, 2);
}
