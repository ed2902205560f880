import { mountPage } from '@shared/mountPage';
import { SettingsPage } from './SettingsPage';
import './settings.css';

mountPage({ page: 'settings', title: '设置与接入', subtitle: '服务设置、访问 Key 与接入示例' }, () => <SettingsPage />);
