// Words for how a call found its channel.

/** The channels that answered 200 and then failed before any output, which the client never saw. */
export function heldFromText(names: string[]): string {
  return `首个输出前失败,已从 ${names.join('、')} 换到本渠道`;
}

export const AFFINITY_TEXT = '会话粘连';
export const AFFINITY_HINT = '按会话粘连选中:此渠道服务了该会话的上一轮';
