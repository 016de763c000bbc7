// The cover-maker page, the batch planner and the shared panels; they come later.
export {};
