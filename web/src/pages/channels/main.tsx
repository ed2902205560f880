import { mountPage } from '@shared/mountPage';
import { ChannelsPage } from './ChannelsPage';
import './channels.css';

mountPage({ page: 'channels', title: '渠道管理', subtitle: '上游渠道、密钥与模型' }, () => <ChannelsPage />);
