import { mountPage } from '@shared/mountPage';
import { PrivacyPage } from './PrivacyPage';
import './privacy.css';

mountPage({ page: 'privacy', title: '数据安全', subtitle: '敏感信息替换与拦截记录' }, () => <PrivacyPage />);
